// The main function of a widget benchmark: Qt on the offscreen platform, so
// the benchmark needs no display, then Google Benchmark's own flags and run.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>

namespace zv_bench {

inline int RunWidgetBenchmarks(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace zv_bench
