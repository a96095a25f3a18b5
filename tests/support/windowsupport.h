// Helpers of the window tests: file dialogs answered from a script, plus what every
// Qt test uses (testsupport.h).
#pragma once

#include "app/filedialogs.h"
#include "tests/support/testsupport.h"

#include <QString>
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <vector>

namespace testsupport {

// Answers every file dialog from `answers` in turn and records the name each offered;
// a dialog with no answer left fails the test.
class ScriptedDialogs : public FileDialogs {
public:
    std::deque<std::optional<QString>> answers;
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
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

}  // namespace testsupport
