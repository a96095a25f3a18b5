// Samples the recording lost, as the capture component tells them with a buffer, and the
// stretches of a measurement in which samples are missing, with the text that names them.
// Free of widgets; used by both detectors.
#pragma once

#include <QString>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

// Samples lost before a sample of the next buffer: the stream went on without them, so the
// running numbers from there on count them and the times after the loss stay right.
struct FehlendeWerte {
    std::int32_t vor = 0;           // they belong before this sample of the buffer (0: before the buffer)
    std::int64_t anzahl = 0;        // how many
    std::int64_t frueher = 0;       // the loss may have begun up to this many samples before `vor`
    std::int64_t spaeter = 0;       // or have ended up to this many samples after it
    std::int64_t unsicherheit = 0;  // the count is right within this many samples either way
};

// A stretch of a measurement in which samples are missing, in the running numbers of the
// detector (which count the missing ones): the lost samples lie somewhere from `von` to
// `bis`, `anzahl` of them, right within `unsicherheit`.
struct Luecke {
    std::int64_t von = 0;
    std::int64_t bis = 0;
    std::int64_t anzahl = 0;
    std::int64_t unsicherheit = 0;
    friend bool operator==(const Luecke&, const Luecke&) = default;
};

// The gaps of one measurement: those told for the next buffer, and those already placed.
class Luecken {
public:
    // Gaps less than a second apart are one stretch.
    static constexpr std::int64_t kZusammen = 22050;

    // Samples lost before sample `f.vor` of the next buffer.
    void melde(const FehlendeWerte& f) { m_gemeldet.push_back(f); }

    // Walks the next buffer of `anzahl` samples whose first sample has the running number
    // `basis` (before its gaps): calls scan(from, to, number) for each stretch of samples
    // [from, to) between the gaps, `number` being the running number of sample `from`, and
    // places the gaps. Returns how many samples the gaps added to the running numbers.
    template <class Scan>
    std::int64_t puffer(std::int64_t basis, std::int32_t anzahl, Scan&& scan)
    {
        if (m_gemeldet.empty()) {
            if (anzahl > 0)
                scan(0, anzahl, basis);
            return 0;
        }
        std::stable_sort(m_gemeldet.begin(), m_gemeldet.end(),
                         [](const FehlendeWerte& a, const FehlendeWerte& b) { return a.vor < b.vor; });
        std::int64_t added = 0;
        std::int32_t from = 0;
        for (const FehlendeWerte& f : m_gemeldet) {
            const std::int32_t vor = std::clamp(f.vor, from, std::max(anzahl, from));
            if (vor > from)
                scan(from, vor, basis + added + from);
            platziere(basis + added + vor, f);
            added += std::max<std::int64_t>(f.anzahl, 0);
            from = vor;
        }
        if (from < anzahl)
            scan(from, anzahl, basis + added + from);
        m_gemeldet.clear();
        return added;
    }

    const std::vector<Luecke>& liste() const { return m_liste; }
    void clear()
    {
        m_gemeldet.clear();
        m_liste.clear();
    }

private:
    // The lost samples go before the sample that had the number `nummer` before them.
    void platziere(std::int64_t nummer, const FehlendeWerte& f);

    std::vector<FehlendeWerte> m_gemeldet;
    std::vector<Luecke> m_liste;
};

// "zwischen 0,41 s und 0,63 s fehlen Abtastwerte (0,200 s ± 0,005 s)": the stretch in
// seconds from the sample `nullpunkt` (time zero), hundredths, the stretch's start not before
// time zero; the lost time, and its uncertainty where there is one, in thousandths. A
// stretch that ends before time zero, or any while time zero is not known yet: "vor dem
// ersten Dunkelwerden fehlen Abtastwerte (0,200 s ± 0,005 s)".
QString lueckenText(const Luecke& luecke, std::optional<std::int64_t> nullpunkt);
// The texts of all gaps, one a line; empty without gaps.
QString lueckenTexte(const std::vector<Luecke>& luecken, std::optional<std::int64_t> nullpunkt);
