// The run as a picture: time runs from left to right; at the top three bands
// show the accessor link's, the TUIF link's and the engine's power state as
// they follow from the clients' events; below them one lane each for the
// controller, the printer, the engine, the connector and the host, with a
// mark per line of the timeline and its short label where there is room
// (hover shows the whole line), and a lane of the expectations as green or
// red bars, each in a row of its own where they overlap.

#include <algorithm>
#include <cstdio>
#include <map>

#include "Catalogue.h"
#include "Echo.h"
#include "Reports.h"

namespace sim::host {

namespace {

using sim::scenario::Client;
using sim::scenario::TimelineEntry;

// All sizes are in the picture's own units. The columns add up to a fixed width of 120 + 1400 +
// 190 = 1710, whatever the run's length; only the height grows with the rows.
constexpr double kLeft = 120;  // the label column
constexpr double kPlotWidth = 1400;
constexpr double kRight = 190;  // room for the labels of the last marks
constexpr double kTop = 40;     // the title and the time axis
constexpr double kBandHeight = 20;
constexpr double kBandGap = 4;

std::string num(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Milliseconds are kept for the hover texts: 1.5 gives "1.500s".
std::string secs(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3fs", value);
    return text;
}

// A band's state from one time on.
struct Segment {
    // A segment stores no end: it lasts until the next one starts, or to the end of the picture.
    double from = 0;
    std::string state;
};

struct Band {
    const char* id;
    const char* label;
    std::vector<Segment> segments;

    // Keeps the starts strictly rising. A repeat of the current state is dropped, and a change at
    // or before the last start replaces that state instead of adding a segment of no width. With
    // "down" from 0, "connecting" at 2 and then "connected" at 2, what remains is "down" from 0
    // and "connected" from 2.
    void set(double at, const std::string& state) {
        if (!segments.empty() && segments.back().state == state) return;
        if (!segments.empty() && segments.back().from >= at) {
            segments.back().state = state;
            return;
        }
        segments.push_back({at, state});
    }
};

// The bands' states with their colours, in the legend's order.
const std::pair<const char*, const char*> kStateColours[] = {
    {"connected", "#7bc67e"}, {"connecting", "#f3c969"}, {"down", "#d7d7d7"},         {"standby", "#8db7e8"},
    {"sleep", "#b39ddb"},     {"low power", "#80cbc4"},  {"energy saver", "#c5e1a5"}, {"unknown", "#eeeeee"},
};

std::string stateColour(const std::string& state) {
    for (const auto& [name, colour] : kStateColours) {
        if (state == name) return colour;
    }
    return "#eeeeee";
}

// The lane a timeline line belongs to; none for the expectations' own lines.
const char* laneOf(const TimelineEntry& entry) {
    // The names returned are the keys of the marks and rows in svgPicture, so each must also stand
    // in kLanes; marks under another key would never be drawn.
    if (entry.side == "controller") return "controller";
    if (entry.side == "printer") return "printer";
    if (entry.side == "engine") return "engine";
    if (entry.side == "connector") return "connector";
    if (entry.side == "host" || entry.side == "config") return "host";
    return nullptr;
}

// The order here is the order of the lanes from top to bottom.
const char* const kLanes[] = {"controller", "printer", "engine", "connector", "host"};

constexpr double kRowHeight = 15;
constexpr double kCharWidth = 5.6;  // of the 10-point labels
// Limits each lane and the expectations alike: ten rows of 15 plus the margin of 10 make a lane at
// most 160 high.
constexpr size_t kMaxRows = 10;
constexpr size_t kLabelChars = 28;

// A mark's short label: the operation or event with its first arguments, an
// engine line's text, cut to a few words.
std::string labelOf(const TimelineEntry& entry) {
    std::string text = entry.text;
    if (entry.client) {
        text = entry.event;
        for (const auto& arg : entry.args) text += " " + arg;
    }
    if (text.size() <= kLabelChars) return text;
    // The host's lines end in what tells them apart (the module's file, the
    // phase): cut in the middle. Others begin with it: cut at the end.
    if (entry.side == "host") {
        const size_t head = (kLabelChars - 3) / 2;
        return text.substr(0, head) + "..." + text.substr(text.size() - (kLabelChars - 3 - head));
    }
    return text.substr(0, kLabelChars - 3) + "...";
}

// An estimate from the character count, since no font is measured here: 10 characters count as 56
// units.
double labelWidth(const std::string& label) {
    return static_cast<double>(label.size()) * kCharWidth;
}

// Rows of a lane, filled from the left: each mark takes the first row that is
// free where it stands, so that marks of one time stack in the order they
// came; its label is drawn where the row has room for it.
class Rows {
  public:
    // When labelled is false the mark is drawn without text, and only its hover text tells what it
    // is.
    struct Place {
        size_t row = 0;
        bool labelled = false;
    };
    // Returns the row for a mark at x and reserves 8 units for the mark plus the label's width. A
    // mark at 100 with a label of 56 keeps row 0 busy up to 164, so one at 150 goes to row 1 and
    // one at 170 is back in row 0. Marks are expected from left to right, because a row remembers
    // only where its last reservation ends.
    Place place(double x, double width) {
        for (size_t r = 0; r < mEnds.size() || r < kMaxRows; ++r) {
            // Rows are added one at a time, only when the existing ones are busy and fewer than
            // kMaxRows exist. The start value lies left of any position in the picture, so a new
            // row always takes the mark.
            if (r == mEnds.size()) mEnds.push_back(-1e9);
            if (mEnds[r] <= x) {
                mEnds[r] = x + 8 + width;
                return {r, true};
            }
        }
        // No row with room for the label: the row that frees first takes the
        // mark alone.
        size_t best = static_cast<size_t>(std::min_element(mEnds.begin(), mEnds.end()) - mEnds.begin());
        // The maximum keeps the space an earlier label has reserved. With the earliest row ending
        // at 103, a mark at 100 moves that end to 108; with it ending at 150, the end stays.
        mEnds[best] = std::max(mEnds[best], x + 8);
        return {best, false};
    }
    // An empty lane still counts as one row, which leaves room for its name.
    size_t count() const { return std::max<size_t>(mEnds.size(), 1); }

  private:
    // For each row, the x from which it is free again.
    std::vector<double> mEnds;
};

}  // namespace

std::string svgPicture(const RunRecord& run) {
    auto entries = run.entries();
    auto results = run.results();

    double end = std::max(run.seconds(), 0.001);
    for (const auto& e : entries) end = std::max(end, e.at);
    for (const auto& r : results) end = std::max(end, r.at);
    auto x = [&](double at) { return kLeft + std::clamp(at, 0.0, end) / end * kPlotWidth; };

    Band accessor{"band-accessor", "accessor link", {{0, "down"}}};
    Band tuif{"band-tuif", "TUIF link", {{0, "down"}}};
    Band power{"band-power", "engine power", {{0, "unknown"}}};
    // The printer's power value 1 is low power and energy saver alike; the
    // engine's drop to energy saver (a stimulus, or its own report) tells
    // them apart, until a command or another value follows.
    bool energySaver = false;
    for (const auto& e : entries) {
        if (e.side == "engine" && e.arrow == "->" &&
            (e.text.rfind("power energysaver", 0) == 0 ||
             e.text.find("YS_POWER energy saver") != std::string::npos))
            energySaver = true;
        if (e.scripted && e.side == "printer") energySaver = false;
        if (e.arrow == "->" && e.side == "controller" && e.text.rfind("connectAccessorDevice", 0) == 0) {
            if (accessor.segments.back().state != "connected") accessor.set(e.at, "connecting");
        }
        if (!e.client) continue;
        if (*e.client == Client::Controller) {
            if (e.event == "onAccessorConnected") accessor.set(e.at, "connected");
            if (e.event == "onAccessorDisconnected") accessor.set(e.at, "down");
            if (e.event == "onTuifConnecting") tuif.set(e.at, "connecting");
            if (e.event == "onTuifConnected") tuif.set(e.at, "connected");
            if (e.event == "onTuifDisconnected") tuif.set(e.at, "down");
        } else if (*e.client == Client::Printer && e.event == "onPowerStateChanged" && !e.args.empty()) {
            int value = 0;
            if (std::sscanf(e.args[0].c_str(), "%d", &value) == 1) {
                if (value != 1) energySaver = false;
                power.set(e.at, value == 1 && energySaver
                                    ? std::string("energy saver")
                                    : std::string(sim::scenario::powerValueName(value)));
            }
        }
    }

    // Where each mark goes: its lane's rows, laid out before the lanes'
    // heights are known.
    struct Mark {
        const TimelineEntry* entry;
        Rows::Place place;
        std::string label;
    };
    std::map<std::string, std::vector<Mark>> marks;
    std::map<std::string, Rows> laneRows;
    for (const auto& e : entries) {
        const char* lane = laneOf(e);
        if (!lane) continue;
        std::string label = labelOf(e);
        marks[lane].push_back({&e, laneRows[lane].place(x(e.at), labelWidth(label)), label});
    }
    // The expectations: a bar each from where it began to wait to where it
    // held or failed, in rows of their own so that bars never merge.
    struct Bar {
        const sim::scenario::ExpectationResult* result;
        Rows::Place place;
        std::string label;
    };
    std::vector<Bar> bars;
    Rows expectRows;
    for (const auto& r : results) {
        std::string label = r.display.substr(r.display.find(' ') + 1);  // "controller onAccessorConnected"
        if (label.size() > kLabelChars + 12) label = label.substr(0, kLabelChars + 9) + "...";
        double from = x(r.opened);
        double to = std::max(x(r.at), from + 1);
        Rows::Place place = expectRows.place(from - 4, to - from + 8 + labelWidth(label));
        bars.push_back({&r, place, label});
    }
    auto laneHeight = [&](size_t rows) { return static_cast<double>(rows) * kRowHeight + 10; };

    const double bandsTop = kTop;
    const double lanesTop = bandsTop + 3 * (kBandHeight + kBandGap) + 10;
    std::map<std::string, double> laneTop;
    double lanesBottom = lanesTop;
    for (const char* lane : kLanes) {
        laneTop[lane] = lanesBottom;
        lanesBottom += laneHeight(laneRows[lane].count());
    }
    const double expectTop = lanesBottom;
    lanesBottom += laneHeight(expectRows.count());
    const double height = lanesBottom + 66;
    const double width = kLeft + kPlotWidth + kRight;

    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" + num(height) +
           "\" viewBox=\"0 0 " + num(width) + " " + num(height) +
           "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    svg += "  <title>" + xmlText(run.file() + ": " + run.summary()) + "</title>\n";
    svg += "  <rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg += "  <text x=\"" + num(kLeft) + "\" y=\"16\" font-size=\"13\" font-weight=\"bold\">" +
           xmlText(run.file()) + "</text>\n";
    svg += "  <text x=\"" + num(kLeft + kPlotWidth) + "\" y=\"16\" text-anchor=\"end\" fill=\"" +
           (run.status() == 0 ? "#2e7d32" : "#c62828") + "\">" + xmlText(run.summary()) + "</text>\n";

    // The time axis: about ten ticks at a round step.
    double step = 0.001;
    for (double s : {0.001, 0.002, 0.005, 0.01, 0.02,  0.05,  0.1,   0.2,    0.5,    1.0,   2.0,
                     5.0,   10.0,  20.0,  50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0}) {
        step = s;
        if (end / s <= 12) break;
    }
    svg += "  <g id=\"axis\" stroke=\"#e0e0e0\">\n";
    for (int i = 0; i * step <= end + 1e-9 && i < 1000; ++i) {
        double tx = x(i * step);
        svg += "    <line x1=\"" + num(tx) + "\" y1=\"" + num(kTop - 8) + "\" x2=\"" + num(tx) + "\" y2=\"" +
               num(lanesBottom) + "\"/>\n";
        char label[32];
        std::snprintf(label, sizeof label, "%gs", i * step);
        svg += "    <text x=\"" + num(tx) + "\" y=\"" + num(lanesBottom + 14) +
               "\" text-anchor=\"middle\" stroke=\"none\" fill=\"#757575\">" + label + "</text>\n";
    }
    svg += "  </g>\n";

    // The bands.
    double y = bandsTop;
    for (const Band* band : {&accessor, &tuif, &power}) {
        svg += "  <g id=\"" + std::string(band->id) + "\" class=\"band\">\n";
        svg += "    <text x=\"" + num(kLeft - 8) + "\" y=\"" + num(y + kBandHeight - 6) +
               "\" text-anchor=\"end\">" + band->label + "</text>\n";
        for (size_t i = 0; i < band->segments.size(); ++i) {
            const auto& seg = band->segments[i];
            double from = x(seg.from);
            double to = i + 1 < band->segments.size() ? x(band->segments[i + 1].from) : x(end);
            double w = std::max(to - from, 0.5);
            svg += "    <rect class=\"state\" x=\"" + num(from) + "\" y=\"" + num(y) + "\" width=\"" +
                   num(w) + "\" height=\"" + num(kBandHeight) + "\" fill=\"" + stateColour(seg.state) +
                   "\"><title>" +
                   xmlText(std::string(band->label) + ": " + seg.state + " from " + secs(seg.from)) +
                   "</title></rect>\n";
            if (w > 7.0 * static_cast<double>(seg.state.size())) {
                svg += "    <text x=\"" + num(from + 4) + "\" y=\"" + num(y + kBandHeight - 6) + "\">" +
                       xmlText(seg.state) + "</text>\n";
            }
        }
        svg += "  </g>\n";
        y += kBandHeight + kBandGap;
    }

    // The lanes with their marks.
    for (size_t i = 0; i < std::size(kLanes); ++i) {
        const std::string lane = kLanes[i];
        const double top = laneTop[lane];
        const double h = laneHeight(laneRows[lane].count());
        svg += "  <g id=\"lane-" + lane + "\" class=\"lane\">\n";
        svg += "    <rect x=\"" + num(kLeft) + "\" y=\"" + num(top + 1) + "\" width=\"" + num(kPlotWidth) +
               "\" height=\"" + num(h - 2) + "\" fill=\"" + (i % 2 ? "#fafafa" : "#f3f6fa") + "\"/>\n";
        svg += "    <text x=\"" + num(kLeft - 8) + "\" y=\"" + num(top + 16) +
               "\" text-anchor=\"end\" font-weight=\"bold\">" + lane + "</text>\n";
        for (const auto& m : marks[lane]) {
            const TimelineEntry& e = *m.entry;
            double mx = x(e.at);
            double my = top + 5 + kRowHeight * (static_cast<double>(m.place.row) + 0.5);
            std::string title =
                "<title>" + xmlText(secs(e.at) + "  " + e.side + "  " + e.arrow + " " + e.text) + "</title>";
            if (e.arrow == "->" && !e.scripted && e.side == "engine") {
                // The engine's own message (a report, a fault delivered): a diamond.
                svg += "    <path class=\"message\" d=\"M" + num(mx) + "," + num(my - 4) + " L" +
                       num(mx + 4) + "," + num(my) + " L" + num(mx) + "," + num(my + 4) + " L" + num(mx - 4) +
                       "," + num(my) + " Z\" fill=\"#8d6e63\">" + title + "</path>\n";
            } else if (e.arrow == "->") {
                // A scripted line: a triangle pointing into the lane.
                svg += "    <path class=\"command\" d=\"M" + num(mx - 4) + "," + num(my - 4) + " L" +
                       num(mx + 4) + "," + num(my) + " L" + num(mx - 4) + "," + num(my + 4) +
                       " Z\" fill=\"#3f51b5\">" + title + "</path>\n";
            } else if (e.arrow == "!!") {
                svg += "    <circle class=\"problem\" cx=\"" + num(mx) + "\" cy=\"" + num(my) +
                       "\" r=\"5\" fill=\"#c62828\">" + title + "</circle>\n";
            } else {
                svg += "    <circle class=\"event\" cx=\"" + num(mx) + "\" cy=\"" + num(my) +
                       "\" r=\"3.5\" fill=\"#00897b\">" + title + "</circle>\n";
            }
            if (m.place.labelled) {
                svg += "    <text class=\"label\" x=\"" + num(mx + 6) + "\" y=\"" + num(my + 3.5) +
                       "\" font-size=\"10\" fill=\"#37474f\">" + xmlText(m.label) + "</text>\n";
            }
        }
        svg += "  </g>\n";
    }

    svg += "  <g id=\"expectations\" class=\"lane\">\n";
    svg += "    <rect x=\"" + num(kLeft) + "\" y=\"" + num(expectTop + 1) + "\" width=\"" + num(kPlotWidth) +
           "\" height=\"" + num(laneHeight(expectRows.count()) - 2) + "\" fill=\"#f7faf5\"/>\n";
    svg += "    <text x=\"" + num(kLeft - 8) + "\" y=\"" + num(expectTop + 16) +
           "\" text-anchor=\"end\" font-weight=\"bold\">expect</text>\n";
    for (const auto& bar : bars) {
        const auto& r = *bar.result;
        double my = expectTop + 5 + kRowHeight * (static_cast<double>(bar.place.row) + 0.5);
        double from = x(r.opened), to = std::max(x(r.at), from + 1);
        const char* colour = r.held ? "#2e7d32" : "#c62828";
        std::string title = "<title>" +
                            xmlText("line " + std::to_string(r.line) + ": " + r.display +
                                    (r.held ? " held at " + secs(r.at) : ": " + r.failure)) +
                            "</title>";
        svg += "    <g class=\"" + std::string(r.held ? "expectation held" : "expectation failed") + "\">" +
               title + "<rect x=\"" + num(from) + "\" y=\"" + num(my - 2) + "\" width=\"" + num(to - from) +
               "\" height=\"4\" fill=\"" + colour + "\" fill-opacity=\"0.45\"/>" + "<rect x=\"" +
               num(to - 4) + "\" y=\"" + num(my - 4) + "\" width=\"8\" height=\"8\" fill=\"" + colour +
               "\"/>";
        if (bar.place.labelled) {
            svg += "<text x=\"" + num(to + 7) + "\" y=\"" + num(my + 3.5) + "\" font-size=\"10\" fill=\"" +
                   colour + "\">" + xmlText(bar.label) + "</text>";
        }
        if (!r.held) {
            svg += "<line x1=\"" + num(to) + "\" y1=\"" + num(lanesTop) + "\" x2=\"" + num(to) + "\" y2=\"" +
                   num(lanesBottom) + "\" stroke=\"" + colour + "\" stroke-dasharray=\"4 3\"/><text x=\"" +
                   num(std::min(to + 4, kLeft + kPlotWidth - 200)) + "\" y=\"" + num(lanesTop - 3) +
                   "\" fill=\"" + colour + "\">" + xmlText("line " + std::to_string(r.line) + " failed") +
                   "</text>";
        }
        svg += "</g>\n";
    }
    svg += "  </g>\n";

    // The legend.
    double ly = lanesBottom + 40;
    svg += "  <g id=\"legend\" font-size=\"10\" fill=\"#424242\">\n";
    svg += "    <path d=\"M" + num(kLeft) + "," + num(ly - 8) + " L" + num(kLeft + 8) + "," + num(ly - 4) +
           " L" + num(kLeft) + "," + num(ly) + " Z\" fill=\"#3f51b5\"/><text x=\"" + num(kLeft + 12) +
           "\" y=\"" + num(ly) + "\">scripted line</text>\n";
    svg += "    <circle cx=\"" + num(kLeft + 104) + "\" cy=\"" + num(ly - 4) +
           "\" r=\"3.5\" fill=\"#00897b\"/><text x=\"" + num(kLeft + 112) + "\" y=\"" + num(ly) +
           "\">event or answer</text>\n";
    svg += "    <rect x=\"" + num(kLeft + 210) + "\" y=\"" + num(ly - 8) +
           "\" width=\"8\" height=\"8\" fill=\"#2e7d32\"/><text x=\"" + num(kLeft + 222) + "\" y=\"" +
           num(ly) + "\">expectation held</text>\n";
    svg += "    <rect x=\"" + num(kLeft + 320) + "\" y=\"" + num(ly - 8) +
           "\" width=\"8\" height=\"8\" fill=\"#c62828\"/><text x=\"" + num(kLeft + 332) + "\" y=\"" +
           num(ly) + "\">expectation failed</text>\n";
    svg += "    <path d=\"M" + num(kLeft + 434) + "," + num(ly - 8) + " L" + num(kLeft + 438) + "," +
           num(ly - 4) + " L" + num(kLeft + 434) + "," + num(ly) + " L" + num(kLeft + 430) + "," +
           num(ly - 4) + " Z\" fill=\"#8d6e63\"/><text x=\"" + num(kLeft + 442) + "\" y=\"" + num(ly) +
           "\">the engine's own message</text>\n";
    // The bands' colours.
    double lx = kLeft;
    const double sy = ly + 16;
    for (const auto& [name, colour] : kStateColours) {
        svg += "    <rect class=\"state-key\" x=\"" + num(lx) + "\" y=\"" + num(sy - 8) +
               "\" width=\"12\" height=\"8\" fill=\"" + colour + "\" stroke=\"#bdbdbd\"/><text x=\"" +
               num(lx + 16) + "\" y=\"" + num(sy) + "\">" + name + "</text>\n";
        lx += 24 + labelWidth(name);
    }
    svg += "  </g>\n";
    svg += "</svg>\n";
    return svg;
}

}  // namespace sim::host
