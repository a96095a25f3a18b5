// Helpers of the window tests: file dialogs answered from a script, a fixture with a main
// window on the simulated recording input and demo card, plus what every Qt test uses.
#pragma once

#include "app/filedialogs.h"
#include "app/keine_daten.h"
#include "app/trilvan_u.h"
#include "audio/wavein_simulated.h"
#include "common/numfmt.h"
#include "mixer/mixer_simulated.h"
#include "tests/support/testsupport.h"

#include <QString>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace testsupport {

// Answers every file dialog from `answers` in turn and records the name each offered;
// a dialog with no answer left fails the test.
class ScriptedDialogs : public FileDialogs {
public:
    std::deque<std::optional<QString>> answers;
    // Answers to "replace the existing data file?", and the files asked about.
    std::deque<bool> replaceAnswers;
    std::vector<QString> replaceQuestions;
    std::vector<QString> savePresets;
    std::vector<QString> csvPresets;
    std::vector<QString> pngPresets;
    std::vector<QString> wavPresets;
    int openCalls = 0;

    std::optional<QString> getSaveFileName(QWidget*, const QString& preset) override
    {
        return next(savePresets, preset);
    }
    std::optional<QString> getOpenFileName(QWidget*) override
    {
        ++openCalls;
        return next();
    }
    std::optional<QString> getCsvSaveFileName(QWidget*, const QString& preset) override
    {
        return next(csvPresets, preset);
    }
    std::optional<QString> getPngSaveFileName(QWidget*, const QString& preset) override
    {
        return next(pngPresets, preset);
    }
    std::optional<QString> getWavSaveFileName(QWidget*, const QString& preset) override
    {
        return next(wavPresets, preset);
    }

    bool confirmReplace(QWidget*, const QString& path) override
    {
        replaceQuestions.push_back(path);
        if (replaceAnswers.empty()) {
            ADD_FAILURE() << "unexpected question whether to replace " << path.toStdString();
            return false;
        }
        const bool answer = replaceAnswers.front();
        replaceAnswers.pop_front();
        return answer;
    }

private:
    std::optional<QString> next(std::vector<QString>& presets, const QString& preset)
    {
        presets.push_back(preset);
        return next();
    }
    std::optional<QString> next()
    {
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected file dialog";
            return std::nullopt;
        }
        std::optional<QString> answer;
        answer.swap(answers.front());
        answers.pop_front();
        return answer;
    }
};

// A main window on the simulated recording input and the demo sound card, created by
// create() in a temporary current folder, with the decimal comma.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { common::setDecimalSeparator(QLatin1Char(',')); }
    void TearDown() override
    {
        m_form4.reset();
        m_form.reset();
    }

    // A new main window (the previous one goes) with its no-data notice.
    TForm1& create()
    {
        m_form4.reset();
        m_form = std::make_unique<TForm1>(MainWindowServices{&m_waveIn, &m_mixer, &m_dialogs});
        m_form4 = std::make_unique<TForm4>();
        m_form->setForms(nullptr, m_form4.get());
        return *m_form;
    }

    // Hands back buffers one by one until none is queued or `maxBuffers` were done.
    void record(int maxBuffers)
    {
        for (int i = 0; i < maxBuffers && m_waveIn.queuedCount() > 0; ++i) {
            m_waveIn.completeBuffers(1);
            pump();
        }
    }

    InTemporaryFolder m_dir;
    audio::SimulatedWaveIn m_waveIn;
    mixer::SimulatedMixerService m_mixer{mixer::demoSoundCard()};
    ScriptedDialogs m_dialogs;
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<TForm4> m_form4;
};

}  // namespace testsupport
