// The run as a picture: time runs from left to right; at the top three bands
// show the accessor link's, the TUIF link's and the engine's power state as
// they follow from the clients' events; below them one lane each for the
// controller, the printer, the engine and the host, with a mark per line of
// the timeline (hover shows the line) and the expectations as green or red
// marks on the lane of the client they watched.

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

constexpr double kLeft = 120;  // the label column
constexpr double kPlotWidth = 1100;
constexpr double kRight = 30;
constexpr double kTop = 40;  // the title and the time axis
constexpr double kBandHeight = 20;
constexpr double kBandGap = 4;
constexpr double kLaneHeight = 46;

std::string num(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string secs(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3fs", value);
    return text;
}

// A band's state from one time on.
struct Segment {
    double from = 0;
    std::string state;
};

struct Band {
    const char* id;
    const char* label;
    std::vector<Segment> segments;

    void set(double at, const std::string& state) {
        if (!segments.empty() && segments.back().state == state) return;
        if (!segments.empty() && segments.back().from >= at) {
            segments.back().state = state;
            return;
        }
        segments.push_back({at, state});
    }
};

std::string stateColour(const std::string& state) {
    static const std::map<std::string, std::string> kColours = {
        {"connected", "#7bc67e"}, {"connecting", "#f3c969"}, {"down", "#d7d7d7"},    {"standby", "#8db7e8"},
        {"sleep", "#b39ddb"},     {"low power", "#80cbc4"},  {"unknown", "#eeeeee"}, {"?", "#eeeeee"},
    };
    auto it = kColours.find(state);
    return it == kColours.end() ? "#eeeeee" : it->second;
}

// The lane a timeline line belongs to; none for the expectations' own lines.
const char* laneOf(const TimelineEntry& entry) {
    if (entry.side == "controller") return "controller";
    if (entry.side == "printer") return "printer";
    if (entry.side == "engine") return "engine";
    if (entry.side == "host" || entry.side == "config" || entry.side == "connector") return "host";
    return nullptr;
}

const char* const kLanes[] = {"controller", "printer", "engine", "host"};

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
    for (const auto& e : entries) {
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
                power.set(e.at, std::string(sim::scenario::powerValueName(value)));
            }
        }
    }

    const double bandsTop = kTop;
    const double lanesTop = bandsTop + 3 * (kBandHeight + kBandGap) + 10;
    const double lanesBottom = lanesTop + 4 * kLaneHeight;
    const double height = lanesBottom + 50;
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
    std::map<std::string, double> laneMiddle;
    for (size_t i = 0; i < 4; ++i) {
        double top = lanesTop + static_cast<double>(i) * kLaneHeight;
        laneMiddle[kLanes[i]] = top + kLaneHeight / 2;
        svg += "  <g id=\"lane-" + std::string(kLanes[i]) + "\" class=\"lane\">\n";
        svg += "    <rect x=\"" + num(kLeft) + "\" y=\"" + num(top + 2) + "\" width=\"" + num(kPlotWidth) +
               "\" height=\"" + num(kLaneHeight - 4) + "\" fill=\"" + (i % 2 ? "#fafafa" : "#f3f6fa") +
               "\"/>\n";
        svg += "    <text x=\"" + num(kLeft - 8) + "\" y=\"" + num(top + kLaneHeight / 2 + 4) +
               "\" text-anchor=\"end\" font-weight=\"bold\">" + kLanes[i] + "</text>\n";
        for (const auto& e : entries) {
            const char* lane = laneOf(e);
            if (!lane || lane != std::string(kLanes[i])) continue;
            double mx = x(e.at);
            double my = top + kLaneHeight / 2 + (e.arrow == "->" ? -8 : 8);
            std::string title =
                "<title>" + xmlText(secs(e.at) + "  " + e.side + "  " + e.arrow + " " + e.text) + "</title>";
            if (e.arrow == "->") {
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
        }
        svg += "  </g>\n";
    }

    // The expectations: a bar from where each began to wait to where it held
    // or failed, on its client's lane.
    svg += "  <g id=\"expectations\">\n";
    for (const auto& r : results) {
        const char* lane = r.client == Client::Printer      ? "printer"
                           : r.client == Client::Controller ? "controller"
                                                            : "host";
        double my = laneMiddle[lane];
        double from = x(r.opened), to = x(r.at);
        const char* colour = r.held ? "#2e7d32" : "#c62828";
        std::string title = "<title>" +
                            xmlText("line " + std::to_string(r.line) + ": " + r.display +
                                    (r.held ? " held at " + secs(r.at) : ": " + r.failure)) +
                            "</title>";
        svg += "    <g class=\"" + std::string(r.held ? "expectation held" : "expectation failed") + "\">" +
               title + "<line x1=\"" + num(from) + "\" y1=\"" + num(my) + "\" x2=\"" +
               num(std::max(to, from + 1)) + "\" y2=\"" + num(my) + "\" stroke=\"" + colour +
               "\" stroke-width=\"2\"/>" + "<rect x=\"" + num(to - 4) + "\" y=\"" + num(my - 4) +
               "\" width=\"8\" height=\"8\" fill=\"" + colour + "\"/>";
        if (!r.held) {
            svg += "<line x1=\"" + num(to) + "\" y1=\"" + num(lanesTop) + "\" x2=\"" + num(to) + "\" y2=\"" +
                   num(lanesTop + 4 * kLaneHeight) + "\" stroke=\"" + colour +
                   "\" stroke-dasharray=\"4 3\"/><text x=\"" +
                   num(std::min(to + 4, kLeft + kPlotWidth - 200)) + "\" y=\"" + num(my - 8) + "\" fill=\"" +
                   colour + "\">" + xmlText("line " + std::to_string(r.line) + " failed") + "</text>";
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
    svg += "  </g>\n";
    svg += "</svg>\n";
    return svg;
}

}  // namespace sim::host
