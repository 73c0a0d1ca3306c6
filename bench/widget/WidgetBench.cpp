// What drawing the widget costs: a fresh CaptureModes (two string tables and
// the suite read), the entry's view tree, its layout and its drawing at scale
// 3, each beside the baseline of a mode list prepared once, measured in the
// same run. Goals: a fresh read under 1 ms, all of it under 16 ms.

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/widgetkit/WidgetLayout.h"
#include "platform/widgetkit/WidgetRenderer.h"
#include "widget/CaptureModes.h"
#include "widget/ExtensionBundle.h"
#include "widget/VantorelleWidget.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace widgetkit;

namespace {

// Times the widget's stages separately and then in one run, with each case holding the earlier
// stages' results outside its loop so that only its own stage is counted. The resources are loaded
// once, on first use, and shared by the layout and drawing cases. The cases depend on main()
// having first set the platform plugin, the settings folder and the extension's folder, and having
// created the application object.
const ExtensionResources& resources() {
    static const ExtensionResources r(std::filesystem::path(WIDGET_SOURCE_DIR) / "Resources");
    return r;
}

// The object is built before the loop, so only copying and releasing its list is timed.
void PreparedModeList(benchmark::State& state) {
    const CaptureModes prepared;
    for (auto _ : state) {
        std::vector<CaptureMode> modes = prepared.defaultModes;
        benchmark::DoNotOptimize(modes);
    }
}

// Construction and destruction both fall inside the loop, so nothing held by the object itself
// carries over between rounds.
void FreshCaptureModes(benchmark::State& state) {
    for (auto _ : state) {
        CaptureModes modes;
        benchmark::DoNotOptimize(modes.defaultModes);
    }
}

// Builds the widget, its entry and the view tree anew each round, and stops before any layout.
void EvaluateEntry(benchmark::State& state) {
    for (auto _ : state) {
        View v = VantorelleWidget().body().content(SimpleEntry({}, false));
        benchmark::DoNotOptimize(v);
    }
}

void LayOutEntry(benchmark::State& state) {
    const View v = VantorelleWidget().body().content(SimpleEntry({}, false));
    for (auto _ : state) {
        // The size is in logical units, the same in every layout here so that the stages can be
        // compared.
        WidgetLayout layout(v, QSizeF(338, 158), resources());
        benchmark::DoNotOptimize(layout.items().data());
    }
}

void DrawEntryAtScale3(benchmark::State& state) {
    const View v = VantorelleWidget().body().content(SimpleEntry({}, false));
    const WidgetLayout layout(v, QSizeF(338, 158), resources());
    for (auto _ : state) {
        // At scale 3 the 338 x 158 layout covers 1014 x 474 pixels.
        QImage image = renderLayout(layout, resources(), 3);
        benchmark::DoNotOptimize(image.constBits());
    }
}

// Repeats every stage each round, which is the figure to hold against the 16 ms goal; in the unit
// used below that reads as 16000.
void EvaluateLayOutAndDraw(benchmark::State& state) {
    for (auto _ : state) {
        const View v = VantorelleWidget().body().content(SimpleEntry({}, false));
        const WidgetLayout layout(v, QSizeF(338, 158), resources());
        QImage image = renderLayout(layout, resources(), 3);
        benchmark::DoNotOptimize(image.constBits());
    }
}

BENCHMARK(PreparedModeList)->Unit(benchmark::kMicrosecond);
BENCHMARK(FreshCaptureModes)->Unit(benchmark::kMicrosecond);
BENCHMARK(EvaluateEntry)->Unit(benchmark::kMicrosecond);
BENCHMARK(LayOutEntry)->Unit(benchmark::kMicrosecond);
BENCHMARK(DrawEntryAtScale3)->Unit(benchmark::kMicrosecond);
BENCHMARK(EvaluateLayOutAndDraw)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // Set only when absent, so a caller can still choose another platform. It has to happen before
    // QApplication is constructed, which reads it.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A private config folder with a suite asking for German.
    std::string base =
        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/vt-bench-XXXXXX";
    // mkdtemp replaces the six X characters in place, so from here on base holds the real path.
    if (!mkdtemp(base.data())) return 1;
    const std::filesystem::path config = std::filesystem::path(base) / "vantorelle";
    // Must precede the first settings read, so that the cases see this folder and not the user's
    // own.
    foundation::UserDefaults::setConfigDirectoryForTesting(config);
    // An output stream does not create missing folders, so this has to come before the write
    // below.
    std::filesystem::create_directories(config);
    const foundation::Data bytes = foundation::writePlist(
        foundation::Value(foundation::Dictionary{{"AppleLanguages", foundation::Array{"de"}}}),
        foundation::PlistFormat::binary);
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before any case reads it.
    std::ofstream(config / "group.vantorelle.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    extension::setFolder(WIDGET_SOURCE_DIR);

    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing, and the result is ignored. The
    // config folder lies inside base and goes with it.
    std::filesystem::remove_all(base, ec);
    return 0;
}
