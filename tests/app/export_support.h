// Test helpers of the diagram and CSV export tests: file dialogs answered from a script,
// the error box collected, and a small record with hand-checked times.
#pragma once

#include "app/filedialogs.h"
#include "app/messdaten.h"
#include "common/errorbox.h"

#include <QString>
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <vector>

namespace testsupport {

// Answers every file dialog from `answers` in turn and records the names they offered.
class ScriptedDialogs : public FileDialogs {
public:
    std::deque<std::optional<QString>> answers;
    std::vector<QString> csvPresets;
    std::vector<QString> pngPresets;
    int otherCalls = 0;

    std::optional<QString> getSaveFileName(QWidget*, const QString&) override { return other(); }
    std::optional<QString> getOpenFileName(QWidget*) override { return other(); }
    std::optional<QString> getCsvSaveFileName(QWidget*, const QString& preset) override
    {
        csvPresets.push_back(preset);
        return next();
    }
    std::optional<QString> getPngSaveFileName(QWidget*, const QString& preset) override
    {
        pngPresets.push_back(preset);
        return next();
    }

private:
    std::optional<QString> other()
    {
        ++otherCalls;
        return next();
    }
    std::optional<QString> next()
    {
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected file dialog";
            return std::nullopt;
        }
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
};

// Collects what the error box would have shown while it lives.
class ErrorBoxes {
public:
    ErrorBoxes()
    {
        common::setErrorBoxSink([this](const QString& text) { texts.push_back(text); });
    }
    ~ErrorBoxes()
    {
        common::setErrorBoxSink([](const QString& text) {
            ADD_FAILURE() << "unexpected error box: " << text.toStdString();
        });
    }
    std::vector<QString> texts;
};

// Five barriers passed at 0, 0.25, 0.45, 0.6 and 0.7 s, each dark for 0.02 s; barriers
// 6 to 10 hold times of an older run (9 s and later) that must not be shown.
// Mean speeds: 0.4 m/s at 0.125 s, 0.5 at 0.35, 0.1/0.15 at 0.525, 1 at 0.65.
inline TMessdaten fuenfSchranken()
{
    TMessdaten m;
    const double dunkel[] = {0.0, 0.25, 0.45, 0.6, 0.7, 9.0, 9.1, 9.2, 9.3, 9.4};
    for (int k = 1; k <= kSchranken; ++k) {
        m.ZeitDunkel[k] = dunkel[k - 1];
        m.ZeitHell[k] = dunkel[k - 1] + 0.02;
    }
    m.AnzahlSchranken = 5;
    return m;
}

}  // namespace testsupport
