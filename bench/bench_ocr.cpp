// Recognition of a screen area after the warm-up: 700 by 240 pixels of 15 px text, one core,
// with how many of its ten lines came out exactly.
#include "platform/tesseract/TesseractEnginePool.h"
#include "platform/tesseract/TesseractOCRService.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <iterator>

namespace {
const char *const kLines[] = {
    "Screenshot Translate reads the text of any area of the screen on this computer.",
    "Drag a rectangle over a picture, a video frame or a dialog that cannot be selected,",
    "and the recognised lines are translated between your two languages in the panel.",
    "Recognition runs on a worker thread, so the desktop stays responsive meanwhile.",
    "Small text is enlarged before it is read, which makes the result more reliable.",
    "The lines come out from the top of the area downward, one line per row of text.",
    "Press Escape to leave the selection without capturing anything at all today.",
    "Nothing leaves the computer until the recognised text is sent for translation.",
    "Columns side by side are read by height, the way the eye moves down a page.",
    "The warm-up at start loads the English model once, long before it is needed.",
};

// How many of the drawn lines came out exactly, so a faster setting cannot pass unnoticed
// when it reads worse.
int linesReadRight(const QString &text)
{
    const QStringList read = text.split(QLatin1Char('\n'));
    int right = 0;
    for (qsizetype i = 0; i < qsizetype(std::size(kLines)); ++i)
        right += i < read.size() && read.at(i) == QLatin1String(kLines[i]);
    return right;
}

QImage screenArea()
{
    QImage image(700, 240, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(15);
    painter.setFont(font);
    painter.setPen(Qt::black);
    int baseline = 18;
    for (const char *line : kLines) {
        painter.drawText(8, baseline, QString::fromLatin1(line));
        baseline += 23;
    }
    return image;
}

void BM_RecognizeScreenArea(benchmark::State &state)
{
    TesseractEnginePool pool;
    TesseractOCRService::performRecognition(TesseractOCRService::prewarmSample(), {}, pool);
    QImage image = screenArea();
    // Argument 0: as captured on a normal-density screen (enlarged before reading); 1: not enlarged.
    if (state.range(0) == 1)
        image.setDevicePixelRatio(2.0);
    QString text;
    for (auto _ : state) {
        text = TesseractOCRService::performRecognition(image, {QStringLiteral("en")}, pool).text;
        benchmark::DoNotOptimize(text);
    }
    state.counters["characters"] = double(text.size());
    state.counters["lines_right"] = linesReadRight(text);
}
BENCHMARK(BM_RecognizeScreenArea)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);
}

int main(int argc, char **argv)
{
    // One core: Tesseract's OpenMP threads are limited before the library first runs.
    qputenv("OMP_THREAD_LIMIT", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
