// Signal view "Signal": the last two seconds of the recording input beside the result grid,
// with the minimum amplitude, the bright threshold, the suggestion and the dark starts, and
// for a level step the level the barrier puts out, recovered (core/sprungpegel.h).
#pragma once

#include "core/signalmonitor.h"

#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <vector>

class Aufnahme;
class SprungPegel;

class SignalView : public QWidget {
    Q_OBJECT
public:
    // Repaints for new signal are at least this far apart: at most 20 a second.
    static constexpr int kRepaintIntervalMs = 50;
    // Amplitudes on a logarithmic scale from 1 (bottom) to 32768 (top), so that the noise,
    // the bright threshold 100 and a minimum amplitude of several thousand all show.
    static constexpr int kTopLevel = 32768;

    // Reads the monitor, the kept recording and the minimum amplitude when it paints.
    SignalView(const SignalMonitor& monitor, const Aufnahme& aufnahme, const std::int32_t& mindestamplitude,
               QWidget* parent = nullptr);

    // A buffer has been fed to the monitor: repaint, sharing one repaint with the buffers
    // that arrive within kRepaintIntervalMs.
    void signalChanged();
    bool repaintPending() const { return m_repaintTimer.isActive(); }

    // The area of the trace inside the view.
    QRect plotRect() const;
    // The row of `amplitude` inside `plot`.
    static int levelY(int amplitude, const QRect& plot);

    // Texts the view shows.
    QString peakText() const;      // "Spitze 16000"
    QString clippingText() const;  // "Übersteuert" while a clipped sample is in view, else empty
    // Frames the driver lost in this recording: said in the view.
    void setLostFrames(std::uint64_t frames);
    QString lostText() const;      // "Verloren: 500 Abtastwerte (0,023 s)", or empty
    // Where in the measurement samples are missing (one stretch a line: a dark phase there
    // may be missing or cut), shown below the lost frames; empty for none.
    void setGapText(const QString& text);
    const QString& gapText() const { return m_gapText; }
    QString recordingText() const; // how much the kept recording holds, or that it is full
    // Why there is no recording: a start that failed, or a recording that ended by itself.
    // Shown in red in the middle of the plot (where "kein Signal" stands) until cleared:
    // `heading` German, `reason` the capture component's text.
    void setFailure(const QString& heading, const QString& reason);
    void clearFailure();
    QString failureText() const;   // heading and reason on two lines, or empty
    QString suggestionText() const;
    static QString suggestionText(const std::optional<ThresholdSuggestion>& suggestion);
    // The signal checker's warnings in a few words each, listed at the top left of the plot
    // until replaced; clipping is left to the view's own flag.
    void setWarnings(const QStringList& shortTexts);
    // The kind of barrier in use, written at the right of the footer: "Schrankenart: Ton bei
    // Dunkel"; empty for none.
    void setSchrankenart(const QString& name);
    // For a window that keeps no recording and proposes by other means: neither the kept
    // recording nor the suggestion is shown.
    void setNurSignal(bool nurSignal);
    QString schrankenartText() const;
    const QStringList& warnings() const { return m_warnings; }
    // For a level step: the level the barrier puts out, recovered from the signal, drawn
    // over the raw samples as a line of its own with the legend word "Schrankenpegel" in the
    // header; nothing while it gives none (another kind, its time constant not yet known).
    // Read when the view paints; null for none.
    void setSprungPegel(const SprungPegel* pegel);
    // The recovered level per pixel column of the plot as drawn (dark positive, NaN where
    // there is none); empty while none is drawn.
    std::vector<double> pegelSpalten() const;
    // "Schrankenpegel" while the recovered level is drawn, else empty.
    QString pegelLegende() const;

    static QColor traceColour() { return QColor(0, 70, 160); }
    static QColor clippedColour() { return QColor(220, 0, 0); }
    static QColor thresholdColour() { return QColor(200, 0, 0); }
    static QColor brightColour() { return QColor(0, 130, 0); }
    static QColor suggestionColour() { return QColor(230, 120, 0); }
    static QColor markColour() { return QColor(120, 0, 120); }
    static QColor warningColour() { return QColor(190, 60, 0); }
    static QColor pegelColour() { return QColor(0, 160, 175); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int lineHeight() const;

    const SignalMonitor& m_monitor;
    const Aufnahme& m_aufnahme;
    const std::int32_t& m_mindestamplitude;
    QTimer m_repaintTimer;
    std::vector<SignalMonitor::Column> m_columns;  // reused by every paint
    const SprungPegel* m_sprungPegel = nullptr;
    std::vector<double> m_pegelSpalten;  // reused by every paint
    std::uint64_t m_lostFrames = 0;
    QString m_gapText;
    QString m_failureHeading;
    QString m_failureReason;
    QStringList m_warnings;
    QString m_schrankenart;
    bool m_nurSignal = false;
};
