// Signal view: draws the monitor's columns on a logarithmic amplitude scale with the levels
// that matter to the detector; repaints for new signal are coalesced by a timer.
#include "app/signalview.h"

#include "core/aufnahme.h"
#include "core/detector.h"
#include "core/sprungpegel.h"
#include "common/numfmt.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

constexpr int kMargin = 2;
constexpr int kHeaderLines = 1;
constexpr int kFooterLines = 3;  // the recording's text may take two lines

// A horizontal line across the plot at `level`, its label above it (below it near the top).
// Returns where the label stands.
QRect drawLevel(QPainter& p, const QRect& plot, int level, const QColor& colour, Qt::PenStyle style, int width,
                const QString& label, Qt::Alignment side)
{
    const int y = SignalView::levelY(level, plot);
    QPen pen(colour, width, style);
    p.setPen(pen);
    p.drawLine(plot.left(), y, plot.right(), y);
    const QFontMetrics fm = p.fontMetrics();
    const int textTop = y - fm.height() - 1 >= plot.top() ? y - fm.height() - 1 : y + 2;
    // On a pale box, so that the label stays readable over the trace.
    const int textWidth = std::min(fm.horizontalAdvance(label) + 4, plot.width() - 4);
    const int left = side & Qt::AlignRight ? plot.right() - 2 - textWidth : plot.left() + 2;
    const QRect box(left, textTop, textWidth, fm.height());
    p.fillRect(box, QColor(255, 255, 255, 210));
    p.setPen(colour);
    p.drawText(box, static_cast<int>(Qt::AlignHCenter | Qt::AlignVCenter), label);
    return box;
}

}  // namespace

SignalView::SignalView(const SignalMonitor& monitor, const Aufnahme& aufnahme, const std::int32_t& mindestamplitude,
                       QWidget* parent)
    : QWidget(parent), m_monitor(monitor), m_aufnahme(aufnahme), m_mindestamplitude(mindestamplitude)
{
    setObjectName(QStringLiteral("SignalView"));
    setToolTip(QStringLiteral("Die letzten zwei Sekunden des Aufnahmeeingangs"));
    m_repaintTimer.setSingleShot(true);
    m_repaintTimer.setInterval(kRepaintIntervalMs);
    connect(&m_repaintTimer, &QTimer::timeout, this, [this] { update(); });
}

void SignalView::signalChanged()
{
    if (!m_repaintTimer.isActive())
        m_repaintTimer.start();
}

int SignalView::lineHeight() const
{
    return fontMetrics().height() + 2;
}

QRect SignalView::plotRect() const
{
    const int top = kHeaderLines * lineHeight();
    const int bottom = height() - kFooterLines * lineHeight();
    return QRect(kMargin, top, std::max(width() - 2 * kMargin, 1), std::max(bottom - top, 1));
}

int SignalView::levelY(int amplitude, const QRect& plot)
{
    const double level = std::clamp(static_cast<double>(amplitude), 1.0, static_cast<double>(kTopLevel));
    const double share = std::log(level) / std::log(static_cast<double>(kTopLevel));
    return plot.bottom() - static_cast<int>(std::lround(share * (plot.height() - 1)));
}

QString SignalView::peakText() const
{
    return QStringLiteral("Spitze %1").arg(m_monitor.currentPeak());
}

QString SignalView::clippingText() const
{
    return m_monitor.clippedRecently() ? QStringLiteral("Übersteuert") : QString();
}

void SignalView::setLostFrames(std::uint64_t frames)
{
    if (frames == m_lostFrames)
        return;
    m_lostFrames = frames;
    signalChanged();
}

void SignalView::setGapText(const QString& text)
{
    if (text == m_gapText)
        return;
    m_gapText = text;
    signalChanged();
}

QString SignalView::lostText() const
{
    if (m_lostFrames == 0)
        return QString();
    return QStringLiteral("Verloren: %1 Abtastwerte (%2 s)")
        .arg(m_lostFrames)
        .arg(common::formatPattern(static_cast<double>(m_lostFrames) / 22050.0, 3));
}

void SignalView::setFailure(const QString& heading, const QString& reason)
{
    m_failureHeading = heading;
    m_failureReason = reason;
    update();
}

void SignalView::clearFailure()
{
    if (m_failureHeading.isEmpty())
        return;
    m_failureHeading.clear();
    m_failureReason.clear();
    update();
}

QString SignalView::failureText() const
{
    if (m_failureHeading.isEmpty())
        return QString();
    return m_failureReason.isEmpty() ? m_failureHeading : m_failureHeading + QLatin1Char('\n') + m_failureReason;
}

void SignalView::setWarnings(const QStringList& shortTexts)
{
    if (shortTexts == m_warnings)
        return;
    m_warnings = shortTexts;
    update();
}

QString SignalView::recordingText() const
{
    if (m_aufnahme.limitReached())
        return m_aufnahme.limitText();
    if (m_aufnahme.samples().empty() && !m_aufnahme.isRunning())
        return QStringLiteral("Aufnahme: keine");
    return QStringLiteral("Aufnahme: %1 s").arg(common::formatPattern(m_aufnahme.seconds(), 1));
}

void SignalView::setSchrankenart(const QString& name)
{
    if (name == m_schrankenart)
        return;
    m_schrankenart = name;
    update();
}

void SignalView::setNurSignal(bool nurSignal)
{
    m_nurSignal = nurSignal;
    update();
}

QString SignalView::schrankenartText() const
{
    return m_schrankenart.isEmpty() ? QString() : QStringLiteral("Schrankenart: ") + m_schrankenart;
}

void SignalView::setSprungPegel(const SprungPegel* pegel)
{
    m_sprungPegel = pegel;
    update();
}

std::vector<double> SignalView::pegelSpalten() const
{
    std::vector<double> spalten;
    if (m_sprungPegel)
        m_sprungPegel->viewColumns(plotRect().width(), spalten);
    return spalten;
}

QString SignalView::pegelLegende() const
{
    return pegelSpalten().empty() ? QString() : QStringLiteral("Schrankenpegel");
}

QString SignalView::suggestionText() const
{
    return suggestionText(m_monitor.suggestion());
}

QString SignalView::suggestionText(const std::optional<ThresholdSuggestion>& suggestion)
{
    return suggestion ? QStringLiteral("Vorschlag: %1").arg(suggestion->threshold) : QStringLiteral("Vorschlag: –");
}

void SignalView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int lh = lineHeight();
    const QColor text = palette().color(QPalette::WindowText);

    // Header: the name and the current peak level.
    const QRect header(kMargin, 0, width() - 2 * kMargin, lh);
    QFont bold = font();
    bold.setBold(true);
    p.setFont(bold);
    p.setPen(text);
    p.drawText(header, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Signal"));
    p.setFont(font());
    p.drawText(header, Qt::AlignRight | Qt::AlignVCenter, peakText());

    const QRect plot = plotRect();
    p.fillRect(plot, Qt::white);
    p.setPen(QColor(225, 225, 225));
    for (int decade : {10, 100, 1000, 10000}) {
        const int y = levelY(decade, plot);
        p.drawLine(plot.left(), y, plot.right(), y);
    }

    // The trace: one column per pixel, from the bottom up to the column's peak.
    m_monitor.viewColumns(plot.width(), m_columns);
    for (int c = 0; c < static_cast<int>(m_columns.size()); ++c) {
        const SignalMonitor::Column& column = m_columns[static_cast<std::size_t>(c)];
        if (column.peak < 0)
            continue;
        p.setPen(column.clipped ? clippedColour() : traceColour());
        p.drawLine(plot.left() + c, plot.bottom(), plot.left() + c, levelY(column.peak, plot));
    }
    // A step's recovered level over the trace: the level behind the spikes, which the
    // minimum amplitude is compared with. Its legend stands in the header.
    m_pegelSpalten.clear();
    if (m_sprungPegel)
        m_sprungPegel->viewColumns(plot.width(), m_pegelSpalten);
    if (!m_pegelSpalten.empty()) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(pegelColour(), 2));
        QPainterPath linie;
        bool offen = false;
        for (int c = 0; c < static_cast<int>(m_pegelSpalten.size()); ++c) {
            const double v = m_pegelSpalten[static_cast<std::size_t>(c)];
            if (std::isnan(v)) {
                offen = false;
                continue;
            }
            // At rest the level is 0 give or take a little noise, which the logarithmic scale
            // would spread over a third of the height: below the lowest grid line it is
            // drawn on it.
            const QPointF punkt(plot.left() + c, levelY(static_cast<int>(std::lround(std::clamp(v, 10.0, 32768.0))), plot));
            if (offen)
                linie.lineTo(punkt);
            else
                linie.moveTo(punkt);
            offen = true;
        }
        p.drawPath(linie);
        p.restore();
        // Between the name and the peak level, shortened where the view is narrow.
        const int links = header.left() + QFontMetrics(bold).horizontalAdvance(QStringLiteral("Signal")) + 14;
        const int frei = header.right() - fontMetrics().horizontalAdvance(peakText()) - 8 - (links + 20);
        const int mitte = header.center().y();
        p.setPen(QPen(pegelColour(), 2));
        p.drawLine(links, mitte, links + 16, mitte);
        p.setPen(text);
        if (frei > 0)
            p.drawText(QRect(links + 20, header.top(), frei, header.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       fontMetrics().elidedText(QStringLiteral("Schrankenpegel"), Qt::ElideRight, frei));
    }

    const QString failure = failureText();
    if (!failure.isEmpty()) {
        // Over the trace of the failed recording, on a pale box so that it stays readable.
        const int flags = Qt::AlignCenter | Qt::TextWordWrap;
        const QRect inner = plot.adjusted(8, 8, -8, -8);
        const QRect box = p.fontMetrics().boundingRect(inner, flags, failure).adjusted(-4, -2, 4, 2);
        p.fillRect(box.intersected(plot), QColor(255, 255, 255, 230));
        p.setPen(clippedColour());
        p.drawText(inner, flags, failure);
    } else if (m_monitor.samplesSeen() == 0) {
        p.setPen(Qt::gray);
        p.drawText(plot, Qt::AlignCenter, QStringLiteral("kein Signal"));
    }

    // Where each dark phase began: a dashed line with a small triangle at the top.
    for (const double f : m_monitor.darkMarksInView()) {
        const int x = plot.left() + static_cast<int>(std::lround(f * (plot.width() - 1)));
        p.setPen(QPen(markColour(), 1, Qt::DashLine));
        p.drawLine(x, plot.top(), x, plot.bottom());
        QPainterPath triangle;
        triangle.moveTo(x - 4, plot.top());
        triangle.lineTo(x + 4, plot.top());
        triangle.lineTo(x, plot.top() + 6);
        triangle.closeSubpath();
        p.fillPath(triangle, markColour());
    }

    // The levels: the bright threshold, the minimum amplitude, the suggestion.
    const QRect brightLabel = drawLevel(p, plot, GateDetector::HellSchwelle, brightColour(), Qt::DashLine, 1,
                                        QStringLiteral("hell %1").arg(GateDetector::HellSchwelle), Qt::AlignLeft);
    const QRect thresholdLabel =
        drawLevel(p, plot, m_mindestamplitude, thresholdColour(), Qt::SolidLine, 2,
                  QStringLiteral("Mindestamplitude %1").arg(m_mindestamplitude), Qt::AlignLeft);
    const auto suggestion = m_nurSignal ? std::nullopt : m_monitor.suggestion();
    if (suggestion)
        drawLevel(p, plot, suggestion->threshold, suggestionColour(), Qt::DotLine, 1, QStringLiteral("Vorschlag"),
                  Qt::AlignRight);

    p.setPen(Qt::gray);
    p.drawRect(plot.adjusted(0, 0, -1, -1));

    // The flags in the plot's top right corner: clipping, and below it frames lost to
    // overruns (the times of this recording are short by them).
    const QString clipping = clippingText();
    const QString lost = lostText();
    QRect clippingFlag;
    QRect lostFlag;
    if (!clipping.isEmpty()) {
        const int w = fontMetrics().horizontalAdvance(clipping) + 8;
        clippingFlag = QRect(plot.right() - w - 2, plot.top() + 8, w, lh);
    }
    if (!lost.isEmpty()) {
        const int w = std::min(fontMetrics().horizontalAdvance(lost) + 8, plot.width() - 4);
        lostFlag = QRect(plot.right() - w - 2, plot.top() + 10 + lh, w, lh);
    }

    // The checker's warnings, one under the other from the top left corner, where the
    // trace is rarely drawn (only the loudest dark phases reach it): below a level's label
    // they would cover, and short of a flag beside them (below it where too little is left).
    int warningTop = plot.top() + 8;
    for (const QString& warning : m_warnings) {
        const int wanted = std::min(fontMetrics().horizontalAdvance(warning) + 8, plot.width() - 8);
        QRect box(plot.left() + 4, warningTop, wanted, lh);
        for (bool moved = true; moved;) {
            moved = false;
            for (const QRect& label : {thresholdLabel, brightLabel})
                if (box.intersects(label.adjusted(0, -1, 0, 3))) {
                    box.moveTop(label.bottom() + 4);
                    moved = true;
                }
            for (const QRect& flag : {clippingFlag, lostFlag}) {
                if (flag.isNull() || !box.intersects(flag))
                    continue;
                if (flag.left() - 4 - box.left() >= 4 * lh) {
                    box.setRight(flag.left() - 4);
                } else {
                    box.moveTop(flag.bottom() + 3);
                    box.setWidth(wanted);
                    moved = true;
                }
            }
        }
        warningTop = box.top();
        p.fillRect(box, QColor(255, 255, 255, 230));
        p.setPen(QPen(warningColour(), 1));
        p.drawRect(box.adjusted(0, 0, -1, -1));
        p.drawText(box, Qt::AlignCenter, fontMetrics().elidedText(warning, Qt::ElideRight, box.width() - 6));
        warningTop += lh + 2;
    }

    if (!clippingFlag.isNull()) {
        p.fillRect(clippingFlag, clippedColour());
        p.setPen(Qt::white);
        p.drawText(clippingFlag, Qt::AlignCenter, clipping);
    }
    if (!lostFlag.isNull()) {
        p.fillRect(lostFlag, clippedColour());
        p.setPen(Qt::white);
        p.drawText(lostFlag, Qt::AlignCenter, fontMetrics().elidedText(lost, Qt::ElideRight, lostFlag.width() - 4));
    }
    // Where in the measurement samples are missing: below the flag and the warnings.
    if (!lostFlag.isNull() && !m_gapText.isEmpty()) {
        const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
        const int top = std::max(lostFlag.bottom() + 2, warningTop);
        const QRect room(plot.left() + 4, top, plot.width() - 8, plot.bottom() - top - 2);
        const QRect text = p.fontMetrics().boundingRect(room, flags, m_gapText);
        p.fillRect(QRect(room.left() - 2, room.top(), room.width() + 4, text.height() + 2).intersected(plot),
                   QColor(255, 255, 255, 235));
        p.setPen(clippedColour());
        p.drawText(room, flags, m_gapText);
    }

    // Footer: the kept recording (in red once it is full) and the suggestion.
    const QRect footer(kMargin, plot.bottom() + 2, width() - 2 * kMargin, height() - plot.bottom() - 2);
    const QRect lastLine(footer.left(), footer.bottom() - lh + 1, footer.width(), lh);
    const QString vorschlag = m_nurSignal ? QString() : suggestionText(suggestion);
    if (!m_nurSignal) {
        p.setPen(m_aufnahme.limitReached() ? clippedColour() : text);
        const QRect recordingBox(footer.left(), footer.top(), footer.width(), 2 * lh);
        p.drawText(recordingBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, recordingText());
        p.setPen(suggestion ? suggestionColour().darker(130) : text);
        p.drawText(lastLine, Qt::AlignLeft | Qt::AlignVCenter, vorschlag);
    }
    // The kind of barrier in use, right of the suggestion, so that the view speaks of what
    // is measured.
    const QString art = schrankenartText();
    if (!art.isEmpty()) {
        p.setPen(text);
        const int frei = lastLine.width() - fontMetrics().horizontalAdvance(vorschlag) - 12;
        p.drawText(lastLine, Qt::AlignRight | Qt::AlignVCenter, fontMetrics().elidedText(art, Qt::ElideRight, frei));
    }
}
