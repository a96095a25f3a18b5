// The command line of trilvan-analyse: options, the tables on stdout, messages on stderr.
#include "cli/command.h"

#include "core/datafile.h"
#include "core/experimente.h"
#include "cli/analyse.h"
#include "cli/recording.h"
#include "common/errors.h"
#include "common/numfmt.h"

#include <QCommandLineParser>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

namespace cli {

namespace {

// Turns an argument list into a checked Request and then into tables on one stream and messages on
// the other. Parsing comes first, and a UsageError thrown during it ends the run before any file
// is opened. The Request then goes one of three ways: the help text, a stored data file, or a loop
// over recordings in which each one has its barrier kind settled, is analysed under a progress bar
// and is reported. A recording that fails only marks the exit code, and the loop goes on. The
// decimal separator is not part of the Request: parsing sets it directly in common.
const QString kProgramName = QStringLiteral("trilvan-analyse");

// A usage error: the message is shown with a hint at --help, and the program ends with 2.
struct UsageError {
    // Holds the bare reason without the program's name; runAnalyse puts the name in front and adds
    // the hint.
    QString message;
};

// Fahrt is the run past the ten barriers and applies when --versuch is not given. The other two go
// through analyseEvents and the evaluation in experimente.
enum class Versuch { Fahrt, Lattenzaun, Pendel };

// What the command line asks for, checked.
struct Request {
    // Has at least one entry unless help or zeige is set; parseArguments refuses an empty list
    // otherwise.
    QStringList recordings;
    // Doubles as the switch between showing and analysing: runAnalyse tests it for emptiness, so
    // parseArguments refuses an empty name.
    QString zeige;       // data file to show; empty for recordings
    // An empty name after -o is refused during parsing, so isEmpty() reliably means that nothing
    // is to be saved.
    QString ausgabe;     // -o; empty when not given
    // Its schranke keeps the default here; analyseRecordings sets it in a copy for each recording,
    // because the kind can depend on the file.
    AnalyseOptions options;
    // When true the other fields still have their defaults, since parsing stops at once.
    bool help = false;
    Versuch versuch = Versuch::Fahrt;
    // 0.0 stands for "not given". With Versuch::Lattenzaun it is above 0, because the option is
    // required there and metres() refuses 0.
    double streifenabstand = 0.0;  // m
    int streifen = experimente::kStandardStreifen;
    // Without a width the pendulum evaluation is still run; the empty optional is handed on to it
    // as it is.
    std::optional<double> breite;  // m
    // Counts periods, not dark phases; durchgaengeFuer converts it into the number of phases the
    // detector has to wait for.
    int perioden = experimente::kStandardPerioden;
    // The kind of barrier and the step's sign and time constant as given; what is not given
    // comes from the recording's comment (trilvan's kept recordings), else the default.
    std::optional<Schrankenart::Art> art;
    // Optional so that an explicit "positiv" can override a recording's "negativ", while a missing
    // option leaves the recorded sign alone.
    std::optional<int> vorzeichen;
    // The option is given in milliseconds, so --zeitkonstante 47 is stored as 0.047.
    std::optional<double> zeitkonstante;  // s
};

// A length in metres: a positive number with "." or "," as its decimal separator.
double metres(const QString& option, const QString& text)
{
    // "0,05" becomes "0.05", while "1.234,5" becomes "1.234.5" and fails: a thousands separator is
    // not supported.
    QString plain = text.trimmed();
    plain.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    // The C locale expects the point just put in, whatever the user's locale or --dezimalzeichen
    // say.
    const double value = QLocale::c().toDouble(plain, &ok);
    // Infinity would pass as a positive number and NaN <= 0.0 is false, so the comparison with 0
    // alone would let both through.
    if (!ok || !std::isfinite(value) || value <= 0.0)
        throw UsageError{QStringLiteral("%1 erwartet eine Länge in Metern größer als 0, nicht \"%2\"").arg(option, text)};
    return value;
}

// A whole number from 1 to `highest`.
int count(const QString& option, const QString& text, int highest)
{
    std::int32_t n = 0;
    try {
        // Conversion and range are checked apart, so that text which is no number gets the
        // converter's own explanation.
        n = common::toInteger(text);
    } catch (const common::ConversionError& error) {
        // runAnalyse catches only UsageError around parsing, so the conversion error is rewrapped
        // here; otherwise it would leave the program without the usage message and exit code 2.
        throw UsageError{option + QStringLiteral(": ") + error.message()};
    }
    // Both ends are allowed: with highest = 100, "1" and "100" pass, "0" and "101" do not.
    if (n < 1 || n > highest)
        throw UsageError{QStringLiteral("%1 muss zwischen 1 und %2 liegen").arg(option).arg(highest)};
    return n;
}

// A message on stderr, with the error box's full stop rule.
void message(QTextStream& err, const QString& text)
{
    // Flushed at once, so the line is out before the caller goes on working or writes to the other
    // stream.
    err << common::errorBoxText(text) << '\n';
    err.flush();
}

void message(QTextStream& err, const QString& file, const QString& text)
{
    // Gives "lauf.wav: text", which tells the messages apart when several recordings are analysed.
    message(err, file + QStringLiteral(": ") + text);
}

// What the signal checker said about a recording's times: one line each, beginning with
// "Warnung:", so that a script can tell them from the other messages.
void warnings(QTextStream& err, const QString& file, const std::vector<SignalWarning>& list)
{
    // The overload with a file name is not used here because it would put the name before
    // "Warnung:", and scripts look for that word at the start of the line. An empty list prints
    // nothing.
    for (const SignalWarning& w : list)
        message(err, QStringLiteral("Warnung: ") + file + QStringLiteral(": ") + w.text);
}

QString optionName(const QString& name)
{
    // "o" gives "-o" and "ausgabe" gives "--ausgabe". parseArguments also compares the result with
    // what the user typed, so the dashes must match the command line's form.
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// The value of an option that may be given once.
std::optional<QString> singleValue(const QCommandLineParser& parser, const QCommandLineOption& option)
{
    // No option has a default value, so an empty list means "not given". An option given with an
    // empty value yields a list with one empty string, which is why callers check for that
    // themselves.
    const QStringList values = parser.values(option);
    if (values.isEmpty())
        return std::nullopt;
    // Repetition is refused rather than letting the first or last value win. The last name is the
    // long one, so a doubled -o is reported as --ausgabe.
    if (values.size() > 1)
        throw UsageError{QStringLiteral("Die Option %1 ist mehrfach angegeben").arg(optionName(option.names().last()))};
    return values.first();
}

// Checks single values first, then which options go together, then the recordings, and throws
// UsageError at the first violation. The list must begin with the program's name, because
// QCommandLineParser skips its first entry.
Request parseArguments(const QStringList& arguments)
{
    QCommandLineParser parser;
    // An ordinary option that is queried below with isSet(); parse(), unlike process(), neither
    // prints anything nor ends the program.
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("hilfe")});
    // The non-empty value name is what makes the parser expect a value. The description stays
    // empty, here and below, because the help comes from helpText() and not from the parser.
    const QCommandLineOption mindestamplitude(QStringLiteral("mindestamplitude"), QString(), QStringLiteral("N"));
    const QCommandLineOption aufloesung(QStringLiteral("aufloesung"), QString(), QStringLiteral("0|1"));
    // The long name has to stay last, since singleValue() names the option by its last name.
    const QCommandLineOption ausgabe(QStringList{QStringLiteral("o"), QStringLiteral("ausgabe")}, QString(),
                                     QStringLiteral("DATEI"));
    const QCommandLineOption zeige(QStringLiteral("zeige"), QString(), QStringLiteral("DATEI"));
    const QCommandLineOption dezimalzeichen(QStringLiteral("dezimalzeichen"), QString(), QStringLiteral("ZEICHEN"));
    const QCommandLineOption versuch(QStringLiteral("versuch"), QString(), QStringLiteral("VERSUCH"));
    const QCommandLineOption streifenabstand(QStringLiteral("streifenabstand"), QString(), QStringLiteral("METER"));
    const QCommandLineOption streifen(QStringLiteral("streifen"), QString(), QStringLiteral("N"));
    const QCommandLineOption breite(QStringLiteral("breite"), QString(), QStringLiteral("METER"));
    const QCommandLineOption perioden(QStringLiteral("perioden"), QString(), QStringLiteral("N"));
    const QCommandLineOption schrankenart(QStringLiteral("schrankenart"), QString(), QStringLiteral("ART"));
    const QCommandLineOption vorzeichen(QStringLiteral("vorzeichen"), QString(), QStringLiteral("VORZEICHEN"));
    const QCommandLineOption zeitkonstante(QStringLiteral("zeitkonstante"), QString(), QStringLiteral("MS"));
    // A new option has to be added here or the parser calls it unknown. If it takes a value, it
    // belongs in the list for the missing-value message below as well.
    parser.addOptions({help, mindestamplitude, aufloesung, ausgabe, zeige, dezimalzeichen, versuch, streifenabstand,
                       streifen, breite, perioden, schrankenart, vorzeichen, zeitkonstante});

    if (!parser.parse(arguments)) {
        // QCommandLineParser's own texts are English: say it in German.
        const QStringList unknown = parser.unknownOptionNames();
        // Tested before the missing value: when both are wrong, the unknown option is the one
        // reported, and only the first of them.
        if (!unknown.isEmpty())
            throw UsageError{QStringLiteral("Unbekannte Option %1").arg(optionName(unknown.first()))};
        // A value can be missing only at the very end, because the parser otherwise takes the next
        // argument as the value. For "lauf.wav --streifen" this is "--streifen". With the
        // program's name alone there is nothing to look at.
        const QString last = arguments.size() > 1 ? arguments.last() : QString();
        for (const QCommandLineOption* option :
             {&mindestamplitude, &aufloesung, &ausgabe, &zeige, &dezimalzeichen, &versuch, &streifenabstand, &streifen,
              &breite, &perioden, &schrankenart, &vorzeichen, &zeitkonstante})
            for (const QString& name : option->names())
                if (last == optionName(name))
                    throw UsageError{QStringLiteral("Nach %1 fehlt der Wert").arg(last)};
        // Reached for instance by "--help=x", where an option that takes no value is given one.
        throw UsageError{QStringLiteral("Ungültiger Aufruf")};
    }

    Request request;
    // Help wins over the checks that follow, so "--help --aufloesung 7" prints the help. An
    // unknown option beside --help has already been reported above.
    if (parser.isSet(help)) {
        request.help = true;
        return request;
    }

    if (const auto value = singleValue(parser, dezimalzeichen)) {
        if (*value != QStringLiteral(",") && *value != QStringLiteral("."))
            throw UsageError{QStringLiteral("--dezimalzeichen erwartet \",\" oder \".\", nicht \"%1\"").arg(*value)};
        // The comparison has left exactly one character, so front() has something to return. The
        // setting applies to the whole process from here on.
        common::setDecimalSeparator(value->front());
    }
    if (const auto value = singleValue(parser, aufloesung)) {
        // Compared as text, so " 1" and "01" are refused too and toInt() below cannot fail.
        if (*value != QStringLiteral("0") && *value != QStringLiteral("1"))
            throw UsageError{QStringLiteral("--aufloesung erwartet 0 oder 1, nicht \"%1\"").arg(*value)};
        request.options.aufloesung = value->toInt();
    }
    if (const auto value = singleValue(parser, mindestamplitude)) {
        std::int32_t n = 0;
        try {
            n = common::toInteger(*value);
        } catch (const common::ConversionError& error) {
            throw UsageError{QStringLiteral("--mindestamplitude: ") + error.message()};
        }
        // 32767 is the largest positive value of a 16-bit sample. Keeping to this range also lets
        // neutralSample() and the detectors work with an amplitude that is not negative.
        if (n < 0 || n > 32767)
            throw UsageError{QStringLiteral("--mindestamplitude muss zwischen 0 und 32767 liegen")};
        request.options.mindestamplitude = n;
    }
    if (const auto value = singleValue(parser, schrankenart)) {
        // An unknown word gives an empty optional, which must not stay in the request: kindFor
        // would read it as "not given" and silently use the recording's kind.
        request.art = Schrankenart::ausWort(*value);
        if (!request.art)
            throw UsageError{
                QStringLiteral("--schrankenart erwartet ton, einseitig, sprung oder hell, nicht \"%1\"").arg(*value)};
    }
    if (const auto value = singleValue(parser, vorzeichen)) {
        // As with the kind, an empty result is an error here and not a missing option.
        request.vorzeichen = Schrankenart::vorzeichenAusWort(*value);
        if (!request.vorzeichen)
            throw UsageError{QStringLiteral("--vorzeichen erwartet positiv oder negativ, nicht \"%1\"").arg(*value)};
    }
    if (const auto value = singleValue(parser, zeitkonstante)) {
        // Takes comma and point alike, as metres() does, but has its own limits and unit.
        QString plain = value->trimmed();
        plain.replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        const double ms = QLocale::c().toDouble(plain, &ok);
        // The limits are in milliseconds and both allowed: "0,5" is stored as 0.0005 s and "2000"
        // as 2 s. NaN would pass both comparisons, hence the test for a finite number.
        if (!ok || !std::isfinite(ms) || ms < 0.5 || ms > 2000.0)
            throw UsageError{
                QStringLiteral("--zeitkonstante erwartet Millisekunden von 0,5 bis 2000, nicht \"%1\"").arg(*value)};
        request.zeitkonstante = ms / 1000.0;
    }
    // Refused only when another kind is named outright. Without --schrankenart the kind may come
    // from the recording's comment, which is not read until kindFor, so the two options have to
    // pass here.
    if (request.art && *request.art != Schrankenart::Art::Sprung && (request.vorzeichen || request.zeitkonstante))
        throw UsageError{QStringLiteral("--vorzeichen und --zeitkonstante gelten nur für --schrankenart sprung")};
    if (const auto value = singleValue(parser, ausgabe)) {
        // An empty name would look like a missing -o later, and the run would end without saving
        // and without a message.
        if (value->isEmpty())
            throw UsageError{QStringLiteral("Nach -o fehlt der Dateiname")};
        request.ausgabe = *value;
    }

    // There is no word for Fahrt: leaving the option out is the way to get it.
    if (const auto value = singleValue(parser, versuch)) {
        if (*value == QStringLiteral("lattenzaun"))
            request.versuch = Versuch::Lattenzaun;
        else if (*value == QStringLiteral("pendel"))
            request.versuch = Versuch::Pendel;
        else
            throw UsageError{QStringLiteral("--versuch erwartet lattenzaun oder pendel, nicht \"%1\"").arg(*value)};
    }
    const bool lattenzaun = request.versuch == Versuch::Lattenzaun;
    const bool pendel = request.versuch == Versuch::Pendel;
    // The values are read only in the branches below, so without this test a misplaced option
    // would be ignored without a word.
    if (!lattenzaun && (parser.isSet(streifenabstand) || parser.isSet(streifen)))
        throw UsageError{QStringLiteral("--streifenabstand und --streifen gelten nur mit --versuch lattenzaun")};
    if (!pendel && (parser.isSet(breite) || parser.isSet(perioden)))
        throw UsageError{QStringLiteral("--breite und --perioden gelten nur mit --versuch pendel")};
    // This also keeps the experiments apart from --zeige, so the early return for a data file
    // below is only taken with Versuch::Fahrt. The amplitude and the kind of barrier remain
    // allowed for experiments.
    if ((lattenzaun || pendel) && (parser.isSet(aufloesung) || parser.isSet(ausgabe) || parser.isSet(zeige)))
        throw UsageError{QStringLiteral("--aufloesung, -o und --zeige gelten nicht für --versuch")};
    if (lattenzaun) {
        const auto value = singleValue(parser, streifenabstand);
        // The distance between strips has no sensible default, as distance, speed and acceleration
        // are all scaled by it.
        if (!value)
            throw UsageError{QStringLiteral("--versuch lattenzaun braucht --streifenabstand")};
        request.streifenabstand = metres(QStringLiteral("--streifenabstand"), *value);
        // Without the option the standard number from experimente stays in place.
        if (const auto n = singleValue(parser, streifen))
            request.streifen = count(QStringLiteral("--streifen"), *n, experimente::kHoechstStreifen);
    }
    if (pendel) {
        // Optional, unlike the strip distance: periods can be worked out from the times alone.
        if (const auto value = singleValue(parser, breite))
            request.breite = metres(QStringLiteral("--breite"), *value);
        if (const auto n = singleValue(parser, perioden))
            request.perioden = count(QStringLiteral("--perioden"), *n, experimente::kHoechstPerioden);
    }

    // Taken in the order given; the tables come out in the same order, and a file named twice is
    // analysed twice.
    request.recordings = parser.positionalArguments();
    // -o and --dezimalzeichen remain usable with --zeige. The return inside skips the checks
    // below, which demand a recording.
    if (const auto value = singleValue(parser, zeige)) {
        if (value->isEmpty())
            throw UsageError{QStringLiteral("Nach --zeige fehlt der Dateiname")};
        if (!request.recordings.isEmpty())
            throw UsageError{QStringLiteral("--zeige zeigt eine Datendatei und nimmt keine Aufnahmen dazu")};
        // These options steer the detection, which does not take place for a stored record, so
        // they are refused instead of having no effect.
        if (parser.isSet(mindestamplitude) || parser.isSet(aufloesung))
            throw UsageError{QStringLiteral("--mindestamplitude und --aufloesung gelten nur für Aufnahmen")};
        if (parser.isSet(schrankenart) || parser.isSet(vorzeichen) || parser.isSet(zeitkonstante))
            throw UsageError{QStringLiteral("--schrankenart, --vorzeichen und --zeitkonstante gelten nur für Aufnahmen")};
        request.zeige = *value;
        return request;
    }
    if (request.recordings.isEmpty())
        throw UsageError{QStringLiteral("Keine Aufnahme angegeben")};
    // -o names one file, and each further recording would be written to the same path.
    if (request.recordings.size() > 1 && !request.ausgabe.isEmpty())
        throw UsageError{QStringLiteral("-o geht nur mit einer einzigen Aufnahme")};
    return request;
}

// A bar on stderr that redraws itself in place; only on a terminal, for long recordings.
class ProgressBar {
public:
    // Keeps a reference to the stream, which has to outlive the bar because the destructor may
    // still write to it.
    ProgressBar(QTextStream& err, const QString& name, bool active) : m_err(err), m_name(name), m_active(active) {}
    // Removes the bar on every way out of the scope. When the analysis throws, this happens before
    // the handler runs, so the error message starts on a clean line.
    ~ProgressBar() { clear(); }

    void update(qint64 done, qint64 total)
    {
        // The total is -1 when the recording's length is unknown; the test also prevents a
        // division by zero.
        if (!m_active || total <= 0)
            return;
        // 33075 of 132300 frames give 25. The clamp keeps the bar's two parts from getting a
        // negative length if more frames are read than were announced.
        const int percent = static_cast<int>(std::clamp<qint64>(done * 100 / total, 0, 100));
        // Updates come once per 0.2 s buffer, about 18000 for an hour of recording; only a change
        // of the whole percent redraws the line.
        if (percent == m_percent)
            return;
        m_percent = percent;
        constexpr int kWidth = 30;
        // Rounds down: 25 percent fill 7 of the 30 places, and the last place is filled only at
        // 100 percent.
        const int filled = percent * kWidth / 100;
        // The percentage is padded to three places, so each redraw has the same length and fully
        // covers the one before.
        const QString line = m_name + QStringLiteral(" [") + QString(filled, QLatin1Char('#'))
                             + QString(kWidth - filled, QLatin1Char('-')) + QStringLiteral("] ")
                             + QString::number(percent).rightJustified(3) + QStringLiteral(" %");
        // The carriage return without a line feed goes back to the start of the line. As no line
        // end follows, the text has to be flushed by hand.
        m_err << '\r' << line;
        m_err.flush();
        // Remembered so that clear() knows how many characters to blank out.
        m_width = static_cast<int>(line.size());
    }

    void clear()
    {
        // Nothing is on screen, either because the bar was inactive or because it has been cleared
        // already, so a second call is harmless.
        if (m_width == 0)
            return;
        // Overwrites the bar with blanks and returns to the first column, where the next message
        // begins.
        m_err << '\r' << QString(m_width, QLatin1Char(' ')) << '\r';
        m_err.flush();
        m_width = 0;
        // Lets a later update draw again even if the percentage has not changed.
        m_percent = -1;
    }

private:
    QTextStream& m_err;
    QString m_name;
    bool m_active;
    // No real percentage is -1, so the first update draws even at 0 percent.
    int m_percent = -1;
    int m_width = 0;
};

QString barrierCountText(std::int32_t found)
{
    // With ten barriers the three cases read "keine Schranke gefunden", "10 Schranken gefunden"
    // and, for a partial run, "7 von 10 Schranken gefunden".
    if (found <= 0)
        return QStringLiteral("keine Schranke gefunden");
    if (found >= kSchranken)
        return QStringLiteral("%1 Schranken gefunden").arg(kSchranken);
    return QStringLiteral("%1 von %2 Schranken gefunden").arg(found).arg(kSchranken);
}

// "Speichern unter" with `name` as the confirmed file name. False when nothing was written.
bool save(const TMessdaten& record, const QString& name, QTextStream& err)
{
    // After an analysis the flag is set only once the tenth barrier is bright again, so nine
    // barriers, or a tenth still dark at the end, are not saved.
    if (!record.DatenVorhanden) {
        // The window shows its no-data notice and writes nothing.
        message(err, QStringLiteral("Es liegen keine Messdaten vor !!"));
        message(err, name, QStringLiteral("nicht gespeichert, die Messung ist nicht vollständig"));
        return false;
    }
    // From here on the messages show this path and not the name as typed, so the user sees the
    // file actually meant.
    const QString path = datafile::withTvdExtension(name);
    try {
        datafile::write(path, record);
    } catch (const common::AppError& error) {
        message(err, path, error.message());
        return false;
    }
    // Goes to the message stream, which leaves nothing but the table on the output stream.
    err << QStringLiteral("Gespeichert: ") << path << '\n';
    err.flush();
    return true;
}

// Prints the table before saving, so a failed copy still leaves the table on the output. Either a
// failed read or a failed copy gives kExitFileError.
int showDataFile(const Request& request, QTextStream& out, QTextStream& err)
{
    // "Laden" from the record as it is at program start.
    TMessdaten record;
    record.Dateiname = request.zeige;
    try {
        datafile::read(record.Dateiname, record);
    } catch (const common::AppError& error) {
        message(err, error.message());
        return kExitFileError;
    }
    // Set only after a successful read; save() refuses a record without it, which would make -o
    // useless here.
    record.DatenVorhanden = true;
    // vtTable does not look at this field, so the printed table does not depend on it.
    record.Spaltenzahl = 2;  // the s-t view that follows a load
    out << vtTable(record);
    out.flush();
    if (!request.ausgabe.isEmpty() && !save(record, request.ausgabe, err))
        return kExitFileError;
    return kExitOk;
}

// The experiment's table: fields separated by ";", times with five decimals, other numbers
// with four.
QString experimentTable(const Request& request, const EventResult& events, QString& found)
{
    const experimente::Zahlformat format{[](double t) { return common::formatPattern(t, 5); },
                                         [](double v) { return common::formatPattern(v, 4); }};
    QList<QStringList> rows;
    // The else branch takes whatever is not Lattenzaun for the pendulum, so this must not be
    // called for Versuch::Fahrt; analyseRecordings sees to that.
    if (request.versuch == Versuch::Lattenzaun) {
        const auto result = experimente::werteLattenzaunAus(events.phasen, request.streifenabstand, request.streifen);
        rows = experimente::zeilen(result, format);
        // Handed back separately because the count belongs on the message stream, while the
        // returned table goes to the output.
        found = experimente::anzahlText(result);
    } else {
        const auto result = experimente::wertePendelAus(events.phasen, request.breite, request.perioden);
        rows = experimente::zeilen(result, format);
        found = experimente::anzahlText(result);
    }
    QString text;
    // The last row gets its line end too, so the next table's separating blank line really comes
    // out blank.
    for (const QStringList& row : rows)
        text += row.join(QLatin1Char(';')) + QLatin1Char('\n');
    return text;
}

// The kind of barrier for `recording`: what the call gives, the rest from the recording's
// comment, else the defaults. `fromFile` tells whether the comment gave the kind.
Schrankenart kindFor(const Request& request, const Recording& recording, bool& fromFile)
{
    // Built in layers, each overriding the one before: defaults, the recording's comment, then the
    // options of the call. The order of the steps below matters for that.
    Schrankenart art;
    const std::optional<Schrankenart> stored = Schrankenart::ausText(recording.kommentar());
    // Naming the kind in the call makes this false even when the comment says the same, and
    // kindNotes then keeps quiet about the source.
    fromFile = !request.art && stored;
    // The fields are copied one by one, leaving out the minimum amplitude, which is taken from the
    // call's options at the end.
    if (stored) {
        art.art = stored->art;
        art.vorzeichen = stored->vorzeichen;
        art.zeitkonstante = stored->zeitkonstante;
    }
    // With a recording marked as sprung and negative, --schrankenart sprung keeps the negative
    // sign, whereas --schrankenart ton drops the recorded sign and time constant.
    if (request.art && (!stored || *request.art != stored->art)) {
        // Another kind than the recording's: none of its parameters.
        art = Schrankenart{};
        art.art = *request.art;
    }
    // Has to follow the reset above, which would otherwise wipe out the sign and time constant
    // given in the call.
    if (request.vorzeichen)
        art.vorzeichen = *request.vorzeichen;
    if (request.zeitkonstante)
        art.zeitkonstante = *request.zeitkonstante;
    // Set after the possible reset as well, since that brings back the amplitude's default.
    art.mindestamplitude = request.options.mindestamplitude;
    return art;
}

// What the kind's rules found worth saying beside the table: the kind when it came from the
// recording, and for a step the coupling's time constant.
void kindNotes(QTextStream& err, const QString& file, const Schrankenart& art, bool fromFile,
               const KindFindings& befund)
{
    // A kind that was neither given nor recorded is the default and is not mentioned.
    if (fromFile)
        message(err, file, QStringLiteral("Schrankenart aus der Aufnahme: %1").arg(Schrankenart::name(art.art)));
    if (art.art != Schrankenart::Art::Sprung)
        return;
    // Converted from seconds for display, so 0.0123 s is shown as 12.3 ms with a decimal point
    // set.
    const QString ms = common::formatPattern(befund.zeitkonstante * 1000.0, 1);
    // A given value, from the call or the recording, is reported in any case. An estimated one is
    // reported only if decay samples went into it; with none, nothing is said.
    if (!befund.geschaetzt)
        message(err, file, QStringLiteral("Zeitkonstante der Kopplung: %1 ms (vorgegeben)").arg(ms));
    else if (befund.decaySamples > 0)
        message(err, file,
                QStringLiteral("Zeitkonstante der Kopplung: %1 ms (geschätzt aus dem Abklingen nach den Flanken)")
                    .arg(ms));
}

int analyseRecordings(const Request& request, QTextStream& out, QTextStream& err, bool errIsTerminal)
{
    // Once set to an error it is not reset, so one bad recording among good ones still shows in
    // the exit code.
    int exitCode = kExitOk;
    // Goes by the number of files named, not by how many can be read: of two files, the one that
    // works gets its heading even if the other fails.
    const bool headed = request.recordings.size() > 1;
    bool firstTable = true;
    for (const QString& file : request.recordings) {
        // Created afresh for each file, so nothing is carried over from the one before. Only one
        // of the two is filled, depending on the experiment.
        AnalyseResult result;
        EventResult events;
        const bool experiment = request.versuch != Versuch::Fahrt;
        Schrankenart art;
        bool artFromFile = false;
        // Opening and analysis are complete before anything is printed, so a recording that fails
        // halfway leaves neither a heading nor part of a table on the output.
        try {
            Recording recording(file);
            art = kindFor(request, recording, artFromFile);
            // A copy for this recording: a kind taken from one file's comment must not carry over
            // to the next file.
            AnalyseOptions options = request.options;
            options.schranke = art;
            // The product is formed in 64 bits so that it cannot overflow an int. An unknown
            // length of -1 counts as short, which fits, as no percentage could be shown for it.
            const bool longRecording =
                recording.sourceFrames() > static_cast<qint64>(kProgressMinSeconds) * recording.sourceRate();
            // Lives inside the try block so that it is gone before any message or table is
            // written.
            ProgressBar bar(err, file, errIsTerminal && longRecording);
            // Captures the bar by reference, which is fine because the analysis calls it only
            // while the bar is still in scope.
            const auto update = [&bar](qint64 done, qint64 total) { bar.update(done, total); };
            // The limit counts dark phases. Each strip makes one, so its number is used directly;
            // for the pendulum the number of periods has to be converted first.
            if (request.versuch == Versuch::Lattenzaun)
                events = analyseEvents(recording, art, request.streifen, update);
            else if (request.versuch == Versuch::Pendel)
                events = analyseEvents(recording, art, experimente::durchgaengeFuer(request.perioden), update);
            else
                result = analyseRecording(recording, options, update);
        } catch (const common::AppError& error) {
            message(err, file, error.message());
            exitCode = kExitFileError;
            continue;
        } catch (const std::exception& error) {
            // what() is a byte string, unlike AppError's message, and is read here in the local
            // encoding.
            message(err, file, QString::fromLocal8Bit(error.what()));
            exitCode = kExitFileError;
            continue;
        }

        if (headed) {
            // Depends on tables printed, not on files tried: if the first recording fails, the
            // output does not begin with a blank line.
            if (!firstTable)
                out << '\n';
            out << file << '\n';
        }
        firstTable = false;
        // The experiments finish inside this branch. Saving is not missed, since -o is refused
        // together with --versuch.
        if (experiment) {
            QString found;
            out << experimentTable(request, events, found);
            // Without the flush the messages below could show up on a terminal ahead of the table
            // they refer to.
            out.flush();
            message(err, file, found);
            if (events.endedDark)
                message(err, file, QStringLiteral("Am Ende der Aufnahme war die Schranke noch dunkel"));
            kindNotes(err, file, art, artFromFile, events.befund);
            warnings(err, file, events.warnungen);
            continue;
        }
        out << vtTable(result.messdaten);
        out.flush();

        const TMessdaten& record = result.messdaten;
        message(err, file, barrierCountText(record.AnzahlSchranken));
        // The flag is set only with fewer than ten barriers found, so the number shown is at most
        // 10; after 3 complete barriers it is 4.
        if (result.endedDark)
            message(err, file,
                    QStringLiteral("Schranke %1 war am Ende der Aufnahme noch dunkel").arg(record.AnzahlSchranken + 1));
        kindNotes(err, file, art, artFromFile, result.befund);
        // Warnings leave the exit code alone; a script has to look for the lines themselves.
        warnings(err, file, result.warnungen);
        // The table and messages are already out, so a refused or failed save costs only the file
        // and the exit code.
        if (!request.ausgabe.isEmpty() && !save(record, request.ausgabe, err))
            exitCode = kExitFileError;
    }
    return exitCode;
}

}  // namespace

// Written by hand, since the options are declared without descriptions. Defaults and limits such
// as 5000, 32767 or 100 strips stand here as plain text and must be changed together with
// AnalyseOptions, the checks in parseArguments and the constants in experimente.
QString helpText()
{
    return QStringLiteral(
        "Aufruf:\n"
        "  trilvan-analyse [Optionen] AUFNAHME...\n"
        "  trilvan-analyse --zeige LAUF.tvd [-o KOPIE.tvd] [--dezimalzeichen ,|.]\n"
        "  trilvan-analyse --versuch lattenzaun|pendel [Optionen] AUFNAHME...\n"
        "  trilvan-analyse --schrankenart sprung [--vorzeichen negativ] AUFNAHME...\n"
        "\n"
        "Wertet Aufnahmen einer Fahrt an den Lichtschranken aus, wie trilvan es nach\n"
        "\"Messung starten\" im Messmodus \"Dunkel und hell\" tut, und gibt die v-t-Tabelle\n"
        "aus: die Zeile \"Schranke;Zeit dunkel;Zeit hell\" und für jede der zehn Schranken\n"
        "Ort, Dunkelzeit und Hellzeit in Sekunden, durch \";\" getrennt. Schranken, an\n"
        "denen der Wagen nicht vorbeigefahren ist, zeigen 0. Auf der Fehlerausgabe steht,\n"
        "wie viele Schranken gefunden wurden.\n"
        "\n"
        "Aufnahmen: WAV, FLAC, OGG und weitere Formate, die libsndfile liest, mit jeder\n"
        "Abtastrate und Kanalzahl. Ausgewertet wird der erste Kanal; eine andere Abtastrate\n"
        "als 22050 Hz wird auf 22050 Hz umgerechnet. Wie bei der Messung bleiben die\n"
        "ersten 0,2 s unbeachtet, und nach der zehnten Schranke ist die Messung beendet.\n"
        "\n"
        "Optionen:\n"
        "  --mindestamplitude N   0 bis 32767 (Vorgabe 5000): bei den Tönen der Pegel,\n"
        "                         ab dem der Ton zählt, bei sprung die kleinste\n"
        "                         Sprunghöhe, die als Flanke zählt.\n"
        "  --schrankenart ART     Was die Schranke abgibt (Vorgabe: die Art, die in der\n"
        "                         Aufnahme vermerkt ist, sonst ton):\n"
        "                         ton        \"Ton bei Dunkel\": ein Ton, solange sie\n"
        "                                    dunkel ist; dunkel ist jeder Abtastwert,\n"
        "                                    dessen Betrag die Mindestamplitude\n"
        "                                    übersteigt.\n"
        "                         einseitig  \"Ton einseitig\": ein Ton zwischen 0\n"
        "                                    und einer Spannung (ein 555), solange\n"
        "                                    sie dunkel ist; dunkel bis zur letzten\n"
        "                                    hohen Halbperiode, der Nachlauf des\n"
        "                                    Eingangs zählt nicht.\n"
        "                         sprung     \"Spannungssprung\": sie schaltet eine\n"
        "                                    Spannung (Fototransistor, Gabel-\n"
        "                                    lichtschranke, Optokoppler); gemessen\n"
        "                                    wird je Flanke ihr halber Sprung.\n"
        "                         hell       \"Ton bei Hell\": ein Ton, solange sie\n"
        "                                    hell ist; dunkel, wo er länger als eine\n"
        "                                    Periode unter der Mindestamplitude\n"
        "                                    bleibt.\n"
        "  --vorzeichen positiv|negativ\n"
        "                         Nur bei sprung: die Richtung des Sprungs beim\n"
        "                         Dunkelwerden (Vorgabe positiv, oder die vermerkte).\n"
        "                         Sie wird nie aus der ersten Flanke geraten; springt\n"
        "                         der Pegel bei heller Schranke in die andere Richtung,\n"
        "                         steht eine Warnung da.\n"
        "  --zeitkonstante MS     Nur bei sprung: die Zeitkonstante der Kopplung des\n"
        "                         Eingangs in Millisekunden (Vorgabe: aus dem Abklingen\n"
        "                         nach den Flanken geschätzt, auf der Fehlerausgabe\n"
        "                         genannt).\n"
        "  --aufloesung 0|1       1: Zeiten mit drei Nachkommastellen (1 ms, Vorgabe),\n"
        "                         0: mit zwei (10 ms).\n"
        "  -o, --ausgabe DATEI    Speichert die Messung als Datendatei wie \"Speichern\n"
        "                         unter\" (die Endung wird zu .tvd). Nur mit einer\n"
        "                         einzigen Aufnahme, und nur wenn alle zehn Schranken\n"
        "                         gefunden wurden; sonst wird nichts geschrieben.\n"
        "  --zeige DATEI          Lädt eine Datendatei wie \"Laden\" und zeigt ihre\n"
        "                         v-t-Tabelle; mit -o wird sie als Kopie gespeichert.\n"
        "  --dezimalzeichen ,|.   Dezimalzeichen der Tabelle und der Datendateien\n"
        "                         (Vorgabe: das der Ländereinstellung).\n"
        "  -h, --help             Zeigt diese Hilfe.\n"
        "\n"
        "Versuche mit einer Lichtschranke:\n"
        "  --versuch lattenzaun --streifenabstand METER [--streifen N]\n"
        "                         Ein Lattenzaun (Streifen im Abstand METER, Vorgabe\n"
        "                         10 Streifen, höchstens 100) fällt durch die Schranke.\n"
        "                         Ausgabe: \"Streifen;Zeit in s;Weg in m;Geschwindigkeit\n"
        "                         in m/s\", je Streifen eine Zeile (Zeit ab dem ersten\n"
        "                         Streifen, mittlere Geschwindigkeit bis zum nächsten),\n"
        "                         dann \"Beschleunigung in m/s²;WERT;UNSICHERHEIT\" aus\n"
        "                         der Ausgleichsparabel (ab drei Streifen, die\n"
        "                         Unsicherheit ab vier).\n"
        "  --versuch pendel [--breite METER] [--perioden N]\n"
        "                         Ein Pendel durchläuft die Schranke zweimal je Periode\n"
        "                         (Vorgabe 10 Perioden, höchstens 100). Ausgabe:\n"
        "                         \"Periode;Periodendauer in s\" (mit --breite dazu\n"
        "                         \";Geschwindigkeit in m/s\" im tiefsten Punkt), je Periode\n"
        "                         eine Zeile, dann \"Mittlere Periode in s;WERT;\n"
        "                         STANDARDABWEICHUNG;UNSICHERHEIT\": die Standard-\n"
        "                         abweichung der einzelnen Perioden und die Unsicherheit\n"
        "                         des Mittelwerts (sie geteilt durch die Wurzel aus der\n"
        "                         Anzahl der Perioden).\n"
        "                         Zeiten mit fünf Nachkommastellen; Längen mit \".\" oder\n"
        "                         \",\". Werden weniger Streifen oder Perioden gefunden,\n"
        "                         steht auf der Fehlerausgabe, wie viele.\n"
        "\n"
        "Warnungen: Während der Auswertung wird geprüft, ob das Signal so aussieht, wie\n"
        "es das Erkennungsverfahren der Schrankenart braucht (bei ton: ein Ton, solange\n"
        "die Schranke dunkel ist, Ruhe unter 100, solange sie hell ist). Zeigt es\n"
        "Anzeichen, dass die Zeiten nicht stimmen (ein Ruhepegel über 100, Spitzenpaare\n"
        "einer Schranke mit Spannungssprung, ein Nachlauf nach dem Ton, ein einseitiger\n"
        "Ton, eine Mindestamplitude zu nahe am Pegel der Schranke oder am Rauschen, nicht\n"
        "getrennte, zerteilte oder zu kurze Dunkelphasen, eine schon beim Start dunkle\n"
        "Schranke oder ein Sprung in die falsche Richtung, Rauschen nahe der Sprunghöhe,\n"
        "Übersteuerung), steht das auf der Fehlerausgabe in Zeilen, die mit\n"
        "\"Warnung:\" beginnen. Die Tabelle und der Rückgabewert bleiben, wie sie sind.\n"
        "\n"
        "Mehrere Aufnahmen ergeben je eine Tabelle mit dem Dateinamen als Überschrift,\n"
        "durch eine Leerzeile getrennt. Eine Aufnahme, die nicht gelesen werden kann,\n"
        "wird gemeldet und übersprungen.\n"
        "\n"
        "Rückgabewert: 0, wenn alles ausgewertet (und gespeichert) ist; 1 bei einem Fehler\n"
        "beim Lesen, Umrechnen oder Schreiben einer Datei und wenn -o nichts schreiben\n"
        "konnte; 2 bei einem fehlerhaften Aufruf.\n");
}

// Both streams come from the caller, and the result is returned as an exit code instead of ending
// the process here. errIsTerminal matters only for the progress bar.
int runAnalyse(const QStringList& arguments, QTextStream& out, QTextStream& err, bool errIsTerminal)
{
    Request request;
    try {
        request = parseArguments(arguments);
    } catch (const UsageError& error) {
        // There is no file to name yet, so the program's name takes its place in front of the
        // message.
        message(err, kProgramName + QStringLiteral(": ") + error.message);
        err << QStringLiteral("Hilfe: %1 --help").arg(kProgramName) << '\n';
        err.flush();
        return kExitUsageError;
    }

    int exitCode = kExitOk;
    // The order matters: a help request has no recordings, and a request for a data file has none
    // either, so the loop over recordings comes last.
    if (request.help)
        out << helpText();
    else if (!request.zeige.isEmpty())
        exitCode = showDataFile(request, out, err);
    else
        exitCode = analyseRecordings(request, out, err, errIsTerminal);

    // Pushes out what is still buffered before the status is read; a write error, such as a full
    // disk, might otherwise show only after the exit code was chosen.
    out.flush();
    // Takes precedence over the result so far: a table that did not reach its destination is an
    // error even if the analysis went well. The help text is covered too.
    if (out.status() != QTextStream::Ok) {
        message(err, kProgramName + QStringLiteral(": Die Ausgabe kann nicht geschrieben werden"));
        return kExitFileError;
    }
    return exitCode;
}

}  // namespace cli
