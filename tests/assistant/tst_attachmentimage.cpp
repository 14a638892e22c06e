/*
 * Feeds generated and hand-built image bytes to AttachmentImage, ImageDecoding and
 * AttachmentPreparer, and checks the JPEG or the refusal text that comes back. Direct calls to
 * prepare() and load() answer at once; the preparer answers through signals, so its tests attach
 * spies first and then run the event loop until idle arrives. Several tests also limit time and
 * memory, to show that an image was refused from its headers or shrunk while being read. They read
 * resident memory, reset the peak, do the work and then compare, and that order matters because
 * the peak belongs to the whole process.
 */
#include "assistant/engine/AttachmentImage.h"
#include "support/CraftedImages.h"
#include "support/testenv.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Images prepared for a question: upright, shrunk, re-encoded as JPEG within the size limit.
class TestAttachmentImage : public QObject
{
    Q_OBJECT

    static QByteArray encoded(const QImage &image, const char *format,
                              QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone);
    static QImage decoded(const QByteArray &jpeg);
    static QString writeFile(const QString &name, const QByteArray &bytes);

private Q_SLOTS:
    void orientationIsApplied();
    void sizeLadder_data();
    void sizeLadder();
    void transparencyBecomesWhite();
    void refusals();
    void craftedImagesAreRefusedBeforeDecoding_data();
    void craftedImagesAreRefusedBeforeDecoding();
    void largePhotosAreAttached_data();
    void largePhotosAreAttached();
    void decodeCostFollowsTheFormat_data();
    void decodeCostFollowsTheFormat();
    void preparesOffTheMainThread();
    void listedFormatsAreAttached_data();
    void listedFormatsAreAttached();
    void unlistedFormatsAreRefusedByName_data();
    void unlistedFormatsAreRefusedByName();
    void svgNeverOpensALocalFile();
    void costlyImagesSayWhy_data();
    void costlyImagesSayWhy();
};

// The transformation goes to the writer as orientation metadata for JPEG; the pixels stay as they
// are. Failure ends the program through qFatal, because a helper that returns bytes cannot use
// QVERIFY.
QByteArray TestAttachmentImage::encoded(const QImage &image, const char *format,
                                        QImageIOHandler::Transformations transformation)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setTransformation(transformation);
    // High quality keeps the colours near the originals for the later pixel checks. For PNG the
    // same setting would only steer compression, so it is left alone.
    if (QByteArray(format) == "jpeg")
        writer.setQuality(95);
    if (!writer.write(image))
        qFatal("cannot encode the test image");
    return bytes;
}

// Naming the format makes anything but a JPEG come back as a null image. QImageReader does not
// apply orientation by default, so the size and pixels seen here are the stored ones. The copy is
// needed because QBuffer takes a pointer to a non-const array.
QImage TestAttachmentImage::decoded(const QByteArray &jpeg)
{
    QByteArray copy = jpeg;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    return reader.read();
}

// Replaces a file of the same name. The file is closed when the function returns, so its bytes are
// on disk before a caller opens the path.
QString TestAttachmentImage::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = TestEnv::root() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
    return path;
}

void TestAttachmentImage::orientationIsApplied()
{
    // A landscape picture stored with "rotate 90" metadata comes out portrait, its top (red) on the right.
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(Qt::blue);
    // The red band is the top 40 of 200 rows. Turned 90 degrees clockwise it fills columns 160 to
    // 199 of a picture 200 wide, so x = 190 must be red and x = 10 blue.
    for (int x = 0; x < 400; ++x)
        for (int y = 0; y < 40; ++y)
            image.setPixel(x, y, qRgb(255, 0, 0));
    AssistantError error;
    const auto jpeg = AttachmentImage::prepare(encoded(image, "jpeg", QImageIOHandler::TransformationRotate90), &error);
    QVERIFY2(jpeg, qPrintable(error.message));
    const QImage result = decoded(*jpeg);
    QCOMPARE(result.size(), QSize(200, 400));
    // The limit of 200 instead of 255 leaves room for JPEG loss, which happens twice here: in the
    // input and in the result.
    QVERIFY(qRed(result.pixel(190, 200)) > 200);
    QVERIFY(qBlue(result.pixel(10, 200)) > 200);
    QVERIFY(!jpeg->contains("Exif")); // no metadata of the input

    // Shrunk while decoding, it keeps its proportions upright.
    QImage wide(4000, 2000, QImage::Format_RGB32);
    wide.fill(Qt::blue);
    // Upright the picture is 2000 x 4000; the factor 1600 / 4000 = 0.4 gives 800 x 1600. Limiting
    // the side before swapping width and height must not change that.
    const auto large = AttachmentImage::prepare(encoded(wide, "jpeg", QImageIOHandler::TransformationRotate90), &error);
    QVERIFY2(large, qPrintable(error.message));
    QCOMPARE(decoded(*large).size(), QSize(800, 1600));
}

void TestAttachmentImage::sizeLadder_data()
{
    QTest::addColumn<QImage>("image");
    // Upper limit for the longer side of the result; for the smooth and the small picture it is
    // also the exact value.
    QTest::addColumn<int>("maxSide");

    QImage smooth(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < smooth.height(); ++y)
        for (int x = 0; x < smooth.width(); ++x)
            smooth.setPixel(x, y, qRgb(x * 255 / 4000, y * 255 / 3000, 128));
    QTest::newRow("a large photo fits at 1600") << smooth << 1600;

    QImage screenshot(300, 200, QImage::Format_RGB32);
    screenshot.fill(Qt::darkGreen);
    // Already below 1600, so it must not be enlarged.
    QTest::newRow("a small screenshot keeps its size") << screenshot << 300;

    // Noise does not compress: 1600 at any quality is too large, the ladder goes on down.
    QImage noise(2400, 1800, QImage::Format_RGB32);
    // The noise differs in each run, so the size it ends at is not fixed and only a limit can be
    // tested.
    auto *random = QRandomGenerator::global();
    for (int y = 0; y < noise.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(noise.scanLine(y));
        // Setting the top byte makes the pixel opaque; the generator supplies the three colour
        // bytes.
        for (int x = 0; x < noise.width(); ++x)
            line[x] = random->generate() | 0xff000000;
    }
    QTest::newRow("noise ends smaller") << noise << 1200;
}

void TestAttachmentImage::sizeLadder()
{
    QFETCH(QImage, image);
    QFETCH(int, maxSide);
    AssistantError error;
    const auto jpeg = AttachmentImage::prepare(encoded(image, "png"), &error);
    QVERIFY2(jpeg, qPrintable(error.message));
    QVERIFY(jpeg->size() <= AttachmentImage::MaxOutputBytes);
    // FF D8 is the marker that starts a JPEG stream, whatever format went in.
    QVERIFY(jpeg->startsWith("\xFF\xD8"));
    const QImage result = decoded(*jpeg);
    QVERIFY(qMax(result.width(), result.height()) <= maxSide);
    // Tests the exact side where it is known: min(1600, 4000) = 1600 for the photo and min(300,
    // 300) = 300 for the screenshot. The noise, with a limit of 1200 and a width of 2400, fails
    // both conditions and skips this.
    if (maxSide >= 1600 || image.width() <= 1600)
        QCOMPARE(qMax(result.width(), result.height()), qMin(maxSide, qMax(image.width(), image.height())));
    // Proportions stay.
    QVERIFY(qAbs(double(result.width()) / result.height() - double(image.width()) / image.height()) < 0.01);
}

void TestAttachmentImage::transparencyBecomesWhite()
{
    // Qt::transparent is black with zero alpha, so merely dropping the alpha channel would give a
    // black picture.
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Called without an error object, which shows that the argument may be left out.
    const auto jpeg = AttachmentImage::prepare(encoded(image, "png"));
    QVERIFY(jpeg);
    const QImage result = decoded(*jpeg);
    QVERIFY(qRed(result.pixel(32, 32)) > 245 && qGreen(result.pixel(32, 32)) > 245
            && qBlue(result.pixel(32, 32)) > 245);
}

void TestAttachmentImage::refusals()
{
    const QString message = AttachmentImage::failureMessage();
    QCOMPARE(message,
             QString::fromUtf8("Couldn\u2019t attach this image; the file may be damaged. Choose a PNG, JPEG, GIF, "
                               "BMP or ICO image."));
    const QString tooLarge =
        QStringLiteral("This file is larger than 25 MB, more than Corvane attaches. Choose a smaller image.");
    AssistantError error;
    // One byte past the limit. The bytes are no image either, so the text about size shows that
    // the length is tested before the format.
    QVERIFY(!AttachmentImage::prepare(QByteArray(AttachmentImage::MaxInputBytes + 1, 'x'), &error));
    QCOMPARE(error.message, tooLarge);

    // Cleared before each case, so a text left from the previous one cannot satisfy the next
    // comparison.
    error = {};
    // The name says PNG, but the contents decide.
    QVERIFY(!AttachmentImage::load(writeFile("letter.png", "Dear reader, this is text."), &error));
    QCOMPARE(error.message,
             QString::fromUtf8("This file isn\u2019t an image Corvane can attach. Choose a PNG, JPEG, GIF, "
                               "BMP or ICO image."));
    error = {};
    // An empty file counts as damaged, not as some other kind of file.
    QVERIFY(!AttachmentImage::load(writeFile("empty.jpg", QByteArray()), &error));
    QCOMPARE(error.message, message);
    // Over the limit on disk: read only one byte past it, then refused without decoding.
    QFile big(TestEnv::root() + "/big.png");
    // resize() gives the file its length without writing 25 MB of data; the && order makes sure it
    // is open first.
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(AttachmentImage::MaxInputBytes + 100));
    big.close();
    error = {};
    QVERIFY(!AttachmentImage::load(big.fileName(), &error));
    QCOMPARE(error.message, tooLarge);

    error = {};
    QVERIFY(!AttachmentImage::load(TestEnv::root() + "/missing.png", &error));
    QVERIFY(!error.message.isEmpty());
    QVERIFY(error.message != message); // the file system's own message
}

void TestAttachmentImage::craftedImagesAreRefusedBeforeDecoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    using namespace CraftedImages;
    // 256 megapixels is below the 268 megapixels named in the refusal text, so memory has to be
    // the reason: at the 8 bytes a pixel charged for a GIF this comes to 2048 MB.
    QTest::newRow("GIF declaring 16000 x 16000") << gif(16000, 16000);
    QTest::newRow("JPEG declaring 60000 x 60000") << jpeg(60000, 60000);
    QTest::newRow("grey PNG declaring 15000 x 15000") << png(15000, 15000, 0);
    QTest::newRow("PNG declaring 60000 x 60000") << png(60000, 60000);
    // 0x7ffffff0 is just within the 31 bits a PNG chunk length may use, so it is a legal length
    // that the data does not back up. The row with 0xfffffff0 breaks the format's own limit.
    QTest::newRow("PNG text chunk claiming 2 GiB") << pngWithLongChunk("tEXt", 0x7ffffff0);
    QTest::newRow("PNG compressed text chunk claiming 2 GiB") << pngWithLongChunk("zTXt", 0x7ffffff0);
    QTest::newRow("PNG chunk length over 31 bits") << pngWithLongChunk("tEXt", 0xfffffff0);
    // A PNG closes with a 12-byte IEND chunk, so cutting 20 bytes also damages the chunk before
    // it.
    QTest::newRow("truncated PNG") << png(16, 16).chopped(20);
    QTest::newRow("icon holding a PNG with a long chunk") << icoWithPng(pngWithLongChunk("tEXt", 0x7ffffff0));
    QTest::newRow("icon holding a huge PNG") << icoWithPng(png(15000, 15000));
    // Read as signed 32-bit numbers these sides become -1, and their product does not fit a signed
    // 64-bit number. In the next row 2^31 turns negative the same way, so a plain "too large"
    // comparison could let it pass.
    QTest::newRow("PNG declaring 2^32-1 x 2^32-1") << png(0xffffffffu, 0xffffffffu);
    QTest::newRow("PNG declaring 2^31 x 1") << png(0x80000000u, 1);
    // The screen has to count, not the tiny frame drawn on it.
    QTest::newRow("GIF of a 1 x 1 frame on a 65535 x 65535 screen") << gif(65535, 65535, 1, 1);
    // Small on disk but slow to check: walking the shared PNG once for each entry would mean 8190
    // x 10900, about 89 million chunk visits.
    QTest::newRow("icon of 8190 entries sharing a PNG of 10900 chunks")
        << icoWithEntries(8190, pngWithEmptyChunks(10900));
    QTest::newRow("PNG of 70000 empty chunks") << pngWithEmptyChunks(70000);
    QTest::newRow("icon bitmap declaring 30000 x 30000 in its own header") << icoWithBitmap(30000, 30000);
    // The size is harmless and the number of scans is not: 2048 x 2048 has 65,536 blocks of 8 x 8,
    // so 20,000 full scans would visit over 1.3 billion blocks for brightness alone.
    QTest::newRow("progressive JPEG of 20000 scans") << progressiveJpeg(2048, 2048, 20000);
    // Decoded at a smaller size, but every coefficient is kept until its last scan (432 MB).
    QTest::newRow("progressive JPEG declaring 12000 x 12000") << declaring(progressiveJpeg(64, 64), 12000, 12000);
    QTest::newRow("bitmap declaring 16000 x 16000") << bmp(16000, 16000);
    // A negative height in a bitmap header means rows stored from the top down; the limits have to
    // apply to its magnitude, since -20000 is below any maximum.
    QTest::newRow("bitmap declaring 20000 x 20000 top down") << bmp(20000, -20000);
}

void TestAttachmentImage::craftedImagesAreRefusedBeforeDecoding()
{
    QFETCH(QByteArray, bytes);
    // The headers alone refuse them, as a chat's previews check them on the window's thread.
    QVERIFY(!ImageDecoding::declaredSize(bytes, AttachmentImage::DecodeBounds, 1600));
    // The limits for stored images must refuse them too, here without a target side that could
    // lower the cost.
    QVERIFY(!ImageDecoding::declaredSize(bytes, AttachmentImage::StoredBounds));
    // Prepared as the window prepares them: on a worker, the answer queued back to this thread.
    AttachmentPreparer preparer;
    QSignalSpy prepared(&preparer, &AttachmentPreparer::prepared);
    QSignalSpy failed(&preparer, &AttachmentPreparer::failed);
    QSignalSpy idle(&preparer, &AttachmentPreparer::idle);
    // Current memory is the base line, and the peak is reset after it is read, so earlier rows of
    // the table do not count towards this one.
    const qint64 before = CraftedImages::residentMemoryKb();
    CraftedImages::resetPeakMemory();
    QElapsedTimer timer;
    timer.start();
    preparer.addImageData(bytes);
    // No failure may arrive inside the call itself; it reaches this thread only once the event
    // loop runs, in the wait that follows.
    QCOMPARE(failed.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(idle.size(), 1, 60000);
    const qint64 rise = CraftedImages::peakMemoryKb() - before;
    QVERIFY2(rise < 100 * 1024, qPrintable(QStringLiteral("memory rose by %1 MB").arg(rise / 1024)));
    // Refused from its headers: no decoder ever walks it.
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QStringLiteral("took %1 ms").arg(timer.elapsed())));
    QCOMPARE(prepared.size(), 0);
    QCOMPARE(failed.size(), 1);
    // Each says why, as the headers tell it.
    const QString message = failed.first().at(0).value<AssistantError>().message;
    // The expected text comes from decoding the same bytes with the same limits. It runs after the
    // measurements, so its own cost is not in them.
    QCOMPARE(message,
             AttachmentImage::refusalMessage(ImageDecoding::decode(bytes, AttachmentImage::DecodeBounds, 1600, true)));
}

void TestAttachmentImage::largePhotosAreAttached_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    // Limit for the rise of peak memory in MB of 1024 x 1024 bytes, apart from the base line.
    QTest::addColumn<qint64>("maxRiseMB");
    using namespace CraftedImages;
    // Held whole at 4 bytes a pixel, 8960 x 6720 would take about 230 MB, so staying below 100
    // shows that it was reduced while being decoded.
    QTest::newRow("a 60 MP photo of about 1 MB") << jpegPhoto(8960, 6720) << QSize(1600, 1200) << qint64(100);
    // 4500 x 1600 / 14000 = 514.3, which gives 514.
    QTest::newRow("a 63 MP panorama of about 1 MB") << blackPng(14000, 4500) << QSize(1600, 514) << qint64(100);
    // 2000 x 1600 / 3000 = 1066.7, yet 1066 is expected: the shorter side is cut down to a whole
    // number, not rounded.
    QTest::newRow("a progressive photo") << progressiveJpeg(3000, 2000) << QSize(1600, 1066) << qint64(100);
    // Decoded whole, then shrunk: within the decode bound, and no more.
    QTest::newRow("a 30 MP interlaced photo") << blackPng(6000, 5000, true) << QSize(1600, 1333)
                                              << AttachmentImage::DecodeBounds.maxBytes / (1024 * 1024) + 20;
}

void TestAttachmentImage::largePhotosAreAttached()
{
    // Decoded straight to a smaller size, so the memory follows that size, not the picture's.
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QFETCH(qint64, maxRiseMB);
    // Keeps the input small, so its own bytes cannot explain a rise in memory.
    QVERIFY(bytes.size() < 2 * 1024 * 1024);
    AttachmentPreparer preparer;
    QSignalSpy prepared(&preparer, &AttachmentPreparer::prepared);
    QSignalSpy failed(&preparer, &AttachmentPreparer::failed);
    QSignalSpy idle(&preparer, &AttachmentPreparer::idle);
    const qint64 before = CraftedImages::residentMemoryKb();
    CraftedImages::resetPeakMemory();
    preparer.addImageData(bytes);
    QTRY_COMPARE_WITH_TIMEOUT(idle.size(), 1, 60000);
    const qint64 rise = CraftedImages::peakMemoryKb() - before;
    QVERIFY2(rise < maxRiseMB * 1024, qPrintable(QStringLiteral("memory rose by %1 MB").arg(rise / 1024)));
    // value(0) gives an empty default where first() would need an entry, so the message can be
    // built even when nothing failed.
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).value<AssistantError>().message));
    QCOMPARE(prepared.size(), 1);
    const QByteArray jpeg = prepared.first().at(0).toByteArray();
    QVERIFY(jpeg.size() <= AttachmentImage::MaxOutputBytes);
    QCOMPARE(decoded(jpeg).size(), size);
}

void TestAttachmentImage::decodeCostFollowsTheFormat_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Side the picture is to be shrunk to; 0 asks for the cost at its own size.
    QTest::addColumn<int>("longestSide");
    QTest::addColumn<qint64>("atLeastMB");
    QTest::addColumn<qint64>("atMostMB");
    using namespace CraftedImages;
    // 64 megapixels, or 256 million bytes at 4 bytes a pixel, the lower limit of the row at its
    // own size.
    const QByteArray photo = jpeg(8000, 8000);
    QTest::newRow("JPEG at a smaller size") << photo << 1600 << qint64(10) << qint64(50);
    QTest::newRow("JPEG at its own size") << photo << 0 << qint64(256) << qint64(300);
    // Shrinking does not help here: with subsampled colour there are 1.5 coefficients of 2 bytes
    // for each pixel, and 64 million x 3 = 192 million bytes.
    QTest::newRow("progressive JPEG keeps its coefficients")
        << declaring(progressiveJpeg(64, 64), 8000, 8000) << 1600 << qint64(190) << qint64(260);
    // Only the small picture has to be held: 1600 x 1600 x 4 is 10.24 million bytes, just above
    // the lower limit.
    QTest::newRow("PNG rows shrunk as read") << blackPng(8000, 8000) << 1600 << qint64(10) << qint64(20);
    QTest::newRow("grey PNG decoded whole, then shrunk") << png(8000, 8000, 0) << 1600 << qint64(300) << qint64(340);
    // 16 bits for each of four channels is 8 bytes a pixel, so 16 million pixels cost 128 million
    // bytes.
    QTest::newRow("16-bit PNG at its own size") << png(4000, 4000, 2, 16) << 0 << qint64(128) << qint64(130);
    QTest::newRow("GIF charged for its screen") << gif(4000, 4000, 1, 1) << 0 << qint64(128) << qint64(130);
}

// The cost comes back as a number even where it passes the 256 MB named in the refusal texts, as
// for the grey PNG. The limits are in millions of bytes, not in units of 1024 x 1024.
void TestAttachmentImage::decodeCostFollowsTheFormat()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, longestSide);
    QFETCH(qint64, atLeastMB);
    QFETCH(qint64, atMostMB);
    const std::optional<qint64> cost = ImageDecoding::decodeCost(bytes, AttachmentImage::DecodeBounds, longestSide);
    QVERIFY(cost);
    QVERIFY2(*cost >= atLeastMB * 1000000 && *cost <= atMostMB * 1000000,
             qPrintable(QStringLiteral("%1 MB").arg(*cost / 1000000)));
}

void TestAttachmentImage::preparesOffTheMainThread()
{
    QImage image(80, 60, QImage::Format_RGB32);
    image.fill(Qt::yellow);
    const QString file = writeFile("photo.png", encoded(image, "png"));

    AttachmentPreparer preparer;
    QSignalSpy prepared(&preparer, &AttachmentPreparer::prepared);
    QSignalSpy failed(&preparer, &AttachmentPreparer::failed);
    QSignalSpy idle(&preparer, &AttachmentPreparer::idle);
    // The number given with each item comes back as the second argument of its signal, which is
    // how an answer is matched to its request.
    preparer.addFile(file, 1);
    // The bad item sits in the middle to show that a failure does not stop the ones queued after
    // it.
    preparer.addImageData("not an image", 2);
    preparer.addImage(image, 3);
    QVERIFY(preparer.isBusy());
    // One idle signal for the whole batch, not one for each item.
    QTRY_COMPARE_WITH_TIMEOUT(idle.size(), 1, 10000);
    QCOMPARE(prepared.size(), 2);
    // Answers arrive in the order of the requests: 1, then 3, with 2 reported as failed.
    QCOMPARE(prepared.at(0).at(1).toInt(), 1);
    QCOMPARE(prepared.at(1).at(1).toInt(), 3);
    QCOMPARE(decoded(prepared.at(1).at(0).toByteArray()).size(), QSize(80, 60));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(1).toInt(), 2);
    QVERIFY(!preparer.isBusy());
}

void TestAttachmentImage::listedFormatsAreAttached_data()
{
    QTest::addColumn<QByteArray>("format");
    // The rows come from the decoder's own list, so a newly listed format is tested without a
    // change here. If Qt cannot write it, encoded() stops the program and a hand-made sample is
    // needed, as for GIF.
    for (const QByteArray &format : ImageDecoding::decodedFormats())
        QTest::newRow(format.constData()) << format;
}

void TestAttachmentImage::listedFormatsAreAttached()
{
    // Each format decoded is read by its own decoder, named rather than guessed.
    QFETCH(QByteArray, format);
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    AssistantError error;
    // Qt writes no GIF: a hand-made one of the same size stands in.
    const QByteArray bytes = format == "gif" ? CraftedImages::gif(40, 30) : encoded(image, format.constData());
    const auto jpeg = AttachmentImage::prepare(bytes, &error);
    QVERIFY2(jpeg, qPrintable(error.message));
    QCOMPARE(decoded(*jpeg).size(), QSize(40, 30));
}

void TestAttachmentImage::unlistedFormatsAreRefusedByName_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Format name expected in the refusal; empty means the bytes are not recognised as any image.
    QTest::addColumn<QString>("name");
    using namespace CraftedImages;
    QTest::newRow("SVG embedding a GIF of a 5790 x 5790 screen") << svgWithGifBomb() << "SVG";
    QTest::newRow("the same SVG compressed") << gzip(svgWithGifBomb()) << "SVGZ";
    QTest::newRow("SVG naming a web image") << svgWithImage("https://example.com/pixel.png") << "SVG";
    QTest::newRow("SVG after an XML declaration")
        << "<?xml version=\"1.0\"?>\n" + svgWithImage("data:image/png;base64," + png(4, 4).toBase64()) << "SVG";
    // 16 x 16 pixels of 3 bytes make the file complete, so it is refused for its format and not as
    // damaged.
    QTest::newRow("a valid PPM") << "P6\n16 16\n255\n" + QByteArray(16 * 16 * 3, '\x40') << "PNM";
    QTest::newRow("a valid XPM") << QByteArray(
        "/* XPM */\nstatic const char *x[] = {\"2 1 1 1\", \"a c #ff0000\", \"aa\"};\n")
                                 << "XPM";
    // The length is given because the header contains zero bytes, at which a plain C string would
    // end.
    QTest::newRow("a TIFF header") << QByteArray("II*\0\x08\0\0\0\0\0", 10) << "TIFF";
    QTest::newRow("a WebP header") << QByteArray("RIFF\x24\0\0\0WEBPVP8 ", 16) << "WebP";
    QTest::newRow("text") << QByteArray("hello, world") << QString();
}

void TestAttachmentImage::unlistedFormatsAreRefusedByName()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    const QString choose = QStringLiteral("Choose a PNG, JPEG, GIF, BMP or ICO image.");
    const QString expected = name.isEmpty()
        ? QString::fromUtf8("This file isn\u2019t an image Corvane can attach. ") + choose
        : QString::fromUtf8("Corvane doesn\u2019t attach %1 images. ").arg(name) + choose;
    const qint64 before = CraftedImages::residentMemoryKb();
    CraftedImages::resetPeakMemory();
    QElapsedTimer timer;
    timer.start();
    AssistantError error;
    QVERIFY(!AttachmentImage::prepare(bytes, &error));
    QCOMPARE(error.message, expected);
    // Nor as a site icon or a stored preview, whatever plugin is installed for it.
    QVERIFY(ImageDecoding::read(bytes, {qint64(2048) * 2048, qint64(32) * 1024 * 1024}, 32).isNull());
    // Previews read through ImageDecoding without AttachmentImage, so that path has to refuse the
    // format by itself.
    QVERIFY(!ImageDecoding::declaredSize(bytes, AttachmentImage::StoredBounds, 440));
    QVERIFY(ImageDecoding::read(bytes, AttachmentImage::StoredBounds, 440).isNull());
    const qint64 rise = CraftedImages::peakMemoryKb() - before;
    // The embedded GIF screen of 5790 x 5790 would take about 134 million bytes at 4 bytes a
    // pixel, so drawing it would break this limit clearly.
    QVERIFY2(rise < 20 * 1024, qPrintable(QStringLiteral("memory rose by %1 MB").arg(rise / 1024)));
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QStringLiteral("took %1 ms").arg(timer.elapsed())));
}

void TestAttachmentImage::svgNeverOpensALocalFile()
{
    // A pipe nobody writes: a reader opening it waits there, and this side sees the reader.
    const QString fifo = TestEnv::root() + QStringLiteral("/private-photo.png");
    // mkfifo() fails if the path exists, for instance after a run that stopped before its own
    // clean-up.
    QFile::remove(fifo);
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    bool opened = false;
    const auto probe = [&] {
        // Opening a pipe for writing with O_NONBLOCK fails as long as nobody has it open for
        // reading, so success proves that a reader is there. Without the flag this side would
        // block.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            opened = true;
            ::close(fd);
        }
    };
    AttachmentPreparer preparer;
    QSignalSpy failed(&preparer, &AttachmentPreparer::failed);
    QSignalSpy idle(&preparer, &AttachmentPreparer::idle);
    const QByteArray path = QFile::encodeName(fifo);
    // The same picture is named three ways: as a plain path, as a file URL and inside a compressed
    // SVG.
    preparer.addImageData(CraftedImages::svgWithImage(path));
    preparer.addImageData(CraftedImages::svgWithImage("file://" + path));
    preparer.addImageData(CraftedImages::gzip(CraftedImages::svgWithImage(path)));
    // The comma runs the probe on every poll, so a reader is noticed while the worker is busy; its
    // close() then lets that reader go on instead of hanging the test.
    QTRY_VERIFY_WITH_TIMEOUT((probe(), idle.size() == 1), 30000);
    probe();
    QVERIFY(!opened);
    QCOMPARE(failed.size(), 3);
    QFile::remove(fifo);
}

void TestAttachmentImage::costlyImagesSayWhy_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    using namespace CraftedImages;
    // The four values are passed in one arg() call, so a percent sign in one of them is not
    // replaced again. MB means 1024 x 1024 bytes here: the interlaced picture of 14,000 x 4,500 at
    // 4 bytes a pixel is 240.3 MB, shown as 241.
    const QString memory = QStringLiteral("%1 (%2 pixels) needs about %3 MB of memory to open, more than the 256 MB "
                                          "Corvane allows for an image. %4");
    // Without subsampling three full planes of 2-byte coefficients are kept: 6 bytes for each of
    // 60.2 million pixels, about 344 of the 389 MB.
    QTest::newRow("60 MP progressive JPEG without chroma subsampling")
        << declaring(withoutSubsampling(progressiveJpeg(64, 64)), 8960, 6720)
        << memory.arg("This progressive JPEG", QString::fromUtf8("8,960 \u00d7 6,720"), "389",
                      "Save it as a standard (baseline) JPEG or at a smaller size, then attach it.");
    // At 8 bytes a pixel 63 million pixels take about 481 MB, nearly all of the 491 in the text.
    QTest::newRow("63 MP 16-bit PNG") << png(14000, 4500, 2, 16)
                                      << memory.arg(
                                             "This 16-bit PNG", QString::fromUtf8("14,000 \u00d7 4,500"), "491",
                                             "Save it with 8 bits per channel or at a smaller size, then attach it.");
    // Decoded whole: a picture past the size Qt allows for one (QImageReader::allocationLimit).
    QTest::newRow("63 MP interlaced PNG")
        << blackPng(14000, 4500, true)
        << QString::fromUtf8(
               "This interlaced PNG (14,000 \u00d7 4,500 pixels) needs a picture of about 241 MB to open, "
               "more than the %1 MB Corvane allows for one picture. Save it without interlacing or at a "
               "smaller size, then attach it.")
               .arg(QImageReader::allocationLimit());
    // With alpha the whole picture is also copied to be shrunk.
    QTest::newRow("63 MP interlaced PNG with alpha")
        << png(14000, 4500, 6, 8, true)
        << memory.arg("This interlaced PNG", QString::fromUtf8("14,000 \u00d7 4,500"), "487",
                      "Save it without interlacing or at a smaller size, then attach it.");
    // The pixel count is over its own limit, so the text gives no memory figure and suggests no
    // other way to save the file.
    QTest::newRow("400 MP PNG")
        << png(20000, 20000)
        << QString::fromUtf8(
               "This image is 20,000 \u00d7 20,000 pixels, more than the 268 megapixels Corvane can attach. "
               "Choose a smaller image.");
}

void TestAttachmentImage::costlyImagesSayWhy()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    const QLocale locale = QLocale();
    // The sizes in the texts are grouped by locale; US English gives the commas that the table
    // expects, whatever the machine is set to.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const qint64 before = CraftedImages::residentMemoryKb();
    CraftedImages::resetPeakMemory();
    AssistantError error;
    QVERIFY(!AttachmentImage::prepare(bytes, &error));
    // Put back before the comparisons below, since a failing one returns at once and would leave
    // the changed locale to later tests.
    QLocale::setDefault(locale);
    QCOMPARE(error.message, message);
    const qint64 rise = CraftedImages::peakMemoryKb() - before;
    // The texts speak of hundreds of MB, but the figures come from the headers, so refusing must
    // cost next to nothing.
    QVERIFY2(rise < 20 * 1024, qPrintable(QStringLiteral("memory rose by %1 MB").arg(rise / 1024)));
}

// No display is needed for work on QImage; the core application still provides the event loop that
// delivers the preparer's signals.
QTEST_GUILESS_MAIN(TestAttachmentImage)
#include "tst_attachmentimage.moc"
