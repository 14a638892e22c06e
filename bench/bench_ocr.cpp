// Recognition of dense screen areas after the warm-up, by one engine and in bands by several
// engines at once, measured alternately in the same run: times, the text read and its
// character error rate against the drawn text, and the memory the extra engines take.
#include "platform/tesseract/TesseractBands.h"
#include "platform/tesseract/TesseractEnginePool.h"
#include "platform/tesseract/TesseractOCRService.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <vector>

namespace {
// The same strings are drawn into the test image and used as the reference for the error rate, so
// an edited line changes both together. They are decoded as Latin-1, and each has to fit the
// image's 700 pixels at the larger font size.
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

QString knownText()
{
    // The newlines between rows count as characters of the reference, so a row break that the
    // engine misses or adds raises the error rate like a wrong letter.
    QStringList lines;
    for (const char *line : kLines)
        lines << QString::fromLatin1(line);
    return lines.join(QLatin1Char('\n'));
}

// The caller has to choose a pitch that keeps the ten baselines within the 240 pixel height. Size
// 15 with pitch 23 puts them at 18, 41 and so on to 225; size 11 with pitch 20 ends at 194.
QImage screenArea(int pixelSize, int pitch)
{
    QImage image(700, 240, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(Qt::black);
    int baseline = pixelSize + 3;
    for (const char *line : kLines) {
        painter.drawText(8, baseline, QString::fromLatin1(line));
        baseline += pitch;
    }
    return image;
}

// Levenshtein distance over the known text's length.
double characterErrorRate(const QString &read, const QString &known)
{
    // Two rows replace the full table. Before the first pass, previous[j] is the cost of turning
    // an empty reference into the first j characters read, which is j insertions.
    std::vector<qsizetype> previous(size_t(read.size()) + 1), current(previous.size());
    for (size_t j = 0; j < previous.size(); ++j)
        previous[j] = qsizetype(j);
    for (qsizetype i = 1; i <= known.size(); ++i) {
        current[0] = i;
        for (qsizetype j = 1; j <= read.size(); ++j) {
            // The three candidates are a substitution (free on a match), a dropped reference
            // character and an extra one read. For "cat" read as "cart" the cheapest path has one
            // extra character, so the distance is 1 and the rate 1/3.
            const qsizetype substitution = previous[size_t(j - 1)] + (known.at(i - 1) == read.at(j - 1) ? 0 : 1);
            current[size_t(j)] = std::min({previous[size_t(j)] + 1, current[size_t(j - 1)] + 1, substitution});
        }
        // The finished row becomes previous, which is why the result is taken from there after the
        // loop, even when the reference is empty.
        std::swap(previous, current);
    }
    // The divisor is at least 1, so an empty reference does not divide by zero. The rate can
    // exceed 1 when much more text is read than was drawn.
    return double(previous[size_t(read.size())]) / double(std::max<qsizetype>(1, known.size()));
}

double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The field is in kB after a six-character label: "VmRSS:   204800 kB" gives 200.0. Zero
        // stands for a file or field that could not be found.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// This clock sums the CPU time of all the process's threads, so work spread over bands can show
// more CPU time than elapsed time.
double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Series
{
    std::vector<double> ms;
    std::vector<double> cpuMs;
    QString text;

    void print(const char *name, const QString &known)
    {
        // Each list is sorted on its own, so the CPU median need not come from the run that gave
        // the median time. At least one sample has to be present, since front() and n - 1 rely on
        // it.
        std::sort(ms.begin(), ms.end());
        std::sort(cpuMs.begin(), cpuMs.end());
        const size_t n = ms.size();
        // With 20 samples the median is element 10, the upper of the two middle ones, and p90 is
        // element 18.
        std::printf(
            "  %-8s n=%zu min=%.1f ms median=%.1f ms p90=%.1f ms (CPU median %.1f ms)  CER=%.4f (%lld characters)\n",
            name, n, ms.front(), ms[n / 2], ms[std::min(n - 1, n * 9 / 10)], cpuMs[n / 2],
            characterErrorRate(text, known), static_cast<long long>(text.size()));
    }
};

// Returns a series holding one sample, which main appends to its own totals. A maxBands of 1 is
// the single-engine run; main passes 0 for the banded one.
Series timed(const QImage &image, TesseractEnginePool &pool, int maxBands)
{
    QElapsedTimer timer;
    const double cpu = processCpuMs();
    timer.start();
    Series series;
    series.text = TesseractOCRService::performRecognition(image, {QStringLiteral("en")}, pool, maxBands).text;
    series.ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    series.cpuMs.push_back(processCpuMs() - cpu);
    return series;
}
}

int main(int argc, char **argv)
{
    // Tesseract's OpenMP threads are limited before the library first runs; the bands bring
    // their own threads.
    qputenv("OMP_THREAD_LIMIT", "1");
    // Set before the application object is built, because Qt picks its platform plugin there. A
    // platform already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int runs = 20;
    for (const QString &argument : app.arguments()) {
        // Text that is not a number converts to 0 and is raised to 1, so every series has a sample
        // to print.
        if (argument.startsWith(QLatin1String("--n=")))
            runs = std::max(1, argument.mid(4).toInt());
    }

    TesseractEnginePool pool;
    const double before = residentMegabytes();
    // The warm-up that Screenshot Translate starts when its overlay opens: while it lasts less
    // than a drag, the first area is read by a warmed engine.
    QElapsedTimer warmUp;
    warmUp.start();
    TesseractOCRService::performRecognition(TesseractOCRService::prewarmSample(), {}, pool, 1);
    const qint64 warmUpMs = warmUp.elapsed();
    const double oneEngine = residentMegabytes();
    const QString known = knownText();

    struct Case
    {
        const char *name;
        QImage image;
    };
    // The ratio changes only the image's metadata: the pixels are those of the first case, so a
    // difference between the two comes from how the ratio is treated.
    QImage highDensity = screenArea(15, 23);
    highDensity.setDevicePixelRatio(2.0);
    const Case cases[] = {
        {"700x240, 10 lines of 15 px text", screenArea(15, 23)},
        {"the same on a high-density screen (not enlarged)", highDensity},
        {"700x240, 10 lines of 11 px text (enlarged)", screenArea(11, 20)},
    };
    std::printf("bands: up to %d (%d cores), load average: ", pool.bandCount(), QThread::idealThreadCount());
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    std::printf("%s\n", loadavg.open(QIODevice::ReadOnly) ? loadavg.readAll().trimmed().constData() : "unknown");

    bool first = true;
    for (const Case &c : cases) {
        // The cut is repeated here only to report the band count; recognition gets the original
        // image. The rows returned are band edges, one more than there are bands, so five edges
        // mean four bands.
        const QImage grey = c.image.convertToFormat(QImage::Format_Grayscale8);
        std::printf("%s: %lld bands\n", c.name,
                    static_cast<long long>(TesseractBands::cutRows(grey, pool.bandCount()).size() - 1));
        // The first area is read by the warmed engine and loads the band engines after it; they are
        // ready before the timing.
        QElapsedTimer firstRun;
        firstRun.start();
        TesseractOCRService::performRecognition(c.image, {QStringLiteral("en")}, pool, 0);
        const qint64 firstMs = firstRun.elapsed();
        // Without this wait, engines still loading would compete with the timed runs and be
        // missing from the memory figure below.
        pool.bandThreads().waitForDone();
        if (first) {
            std::printf("  warm-up (the engine loaded, a sample read): %lld ms\n", static_cast<long long>(warmUpMs));
            std::printf("  first area after the warm-up: %lld ms (one engine; the band engines load after it)\n",
                        static_cast<long long>(firstMs));
        }
        if (first) {
            const double allEngines = residentMegabytes();
            std::printf("  resident: %.1f MB before, %.1f MB with one warmed engine, %.1f MB with the band engines\n",
                        before, oneEngine, allEngines);
            // Cleared only after both blocks that test it, so the warm-up and memory lines are
            // printed for the first case alone.
            first = false;
        }
        Series single, banded;
        for (int i = 0; i < runs; ++i) {
            // Alternated, so a change of load weighs on both alike.
            const Series one = timed(c.image, pool, 1);
            single.ms.push_back(one.ms.front());
            single.cpuMs.push_back(one.cpuMs.front());
            // Overwritten on each run, so the error rate and the comparison below describe the
            // last run of each kind, while the times cover all of them.
            single.text = one.text;
            const Series bands = timed(c.image, pool, 0);
            banded.ms.push_back(bands.ms.front());
            banded.cpuMs.push_back(bands.cpuMs.front());
            banded.text = bands.text;
        }
        single.print("single", known);
        banded.print("banded", known);
        std::printf("  same text: %s\n", single.text == banded.text ? "yes" : "no");
        if (single.text != banded.text)
            std::printf("--- single\n%s\n--- banded\n%s\n", qPrintable(single.text), qPrintable(banded.text));
        else
            std::printf("--- text\n%s\n", qPrintable(single.text));
    }
    return 0;
}
