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
};

QByteArray TestAttachmentImage::encoded(const QImage &image, const char *format, QImageIOHandler::Transformations transformation)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setTransformation(transformation);
    if (QByteArray(format) == "jpeg")
        writer.setQuality(95);
    if (!writer.write(image))
        qFatal("cannot encode the test image");
    return bytes;
}

QImage TestAttachmentImage::decoded(const QByteArray &jpeg)
{
    QByteArray copy = jpeg;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    return reader.read();
}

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
    for (int x = 0; x < 400; ++x)
        for (int y = 0; y < 40; ++y)
            image.setPixel(x, y, qRgb(255, 0, 0));
    AssistantError error;
    const auto jpeg = AttachmentImage::prepare(encoded(image, "jpeg", QImageIOHandler::TransformationRotate90), &error);
    QVERIFY2(jpeg, qPrintable(error.message));
    const QImage result = decoded(*jpeg);
    QCOMPARE(result.size(), QSize(200, 400));
    QVERIFY(qRed(result.pixel(190, 200)) > 200);
    QVERIFY(qBlue(result.pixel(10, 200)) > 200);
    QVERIFY(!jpeg->contains("Exif")); // no metadata of the input

    // Shrunk while decoding, it keeps its proportions upright.
    QImage wide(4000, 2000, QImage::Format_RGB32);
    wide.fill(Qt::blue);
    const auto large = AttachmentImage::prepare(encoded(wide, "jpeg", QImageIOHandler::TransformationRotate90), &error);
    QVERIFY2(large, qPrintable(error.message));
    QCOMPARE(decoded(*large).size(), QSize(800, 1600));
}

void TestAttachmentImage::sizeLadder_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("maxSide");

    QImage smooth(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < smooth.height(); ++y)
        for (int x = 0; x < smooth.width(); ++x)
            smooth.setPixel(x, y, qRgb(x * 255 / 4000, y * 255 / 3000, 128));
    QTest::newRow("a large photo fits at 1600") << smooth << 1600;

    QImage screenshot(300, 200, QImage::Format_RGB32);
    screenshot.fill(Qt::darkGreen);
    QTest::newRow("a small screenshot keeps its size") << screenshot << 300;

    // Noise does not compress: 1600 at any quality is too large, the ladder goes on down.
    QImage noise(2400, 1800, QImage::Format_RGB32);
    auto *random = QRandomGenerator::global();
    for (int y = 0; y < noise.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(noise.scanLine(y));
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
    QVERIFY(jpeg->startsWith("\xFF\xD8"));
    const QImage result = decoded(*jpeg);
    QVERIFY(qMax(result.width(), result.height()) <= maxSide);
    if (maxSide >= 1600 || image.width() <= 1600)
        QCOMPARE(qMax(result.width(), result.height()), qMin(maxSide, qMax(image.width(), image.height())));
    // Proportions stay.
    QVERIFY(qAbs(double(result.width()) / result.height() - double(image.width()) / image.height()) < 0.01);
}

void TestAttachmentImage::transparencyBecomesWhite()
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    const auto jpeg = AttachmentImage::prepare(encoded(image, "png"));
    QVERIFY(jpeg);
    const QImage result = decoded(*jpeg);
    QVERIFY(qRed(result.pixel(32, 32)) > 245 && qGreen(result.pixel(32, 32)) > 245 && qBlue(result.pixel(32, 32)) > 245);
}

void TestAttachmentImage::refusals()
{
    const QString message = AttachmentImage::failureMessage();
    QCOMPARE(message, QString::fromUtf8("Couldn\xE2\x80\x99t attach this image. Choose a smaller PNG, JPEG, or other supported image."));
    AssistantError error;
    QVERIFY(!AttachmentImage::prepare(QByteArray(AttachmentImage::MaxInputBytes + 1, 'x'), &error));
    QCOMPARE(error.message, message);

    error = {};
    QVERIFY(!AttachmentImage::load(writeFile("letter.png", "Dear reader, this is text."), &error));
    QCOMPARE(error.message, message);
    error = {};
    QVERIFY(!AttachmentImage::load(writeFile("empty.jpg", QByteArray()), &error));
    QCOMPARE(error.message, message);
    // Over the limit on disk: read only one byte past it, then refused without decoding.
    QFile big(TestEnv::root() + "/big.png");
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(AttachmentImage::MaxInputBytes + 100));
    big.close();
    error = {};
    QVERIFY(!AttachmentImage::load(big.fileName(), &error));
    QCOMPARE(error.message, message);

    error = {};
    QVERIFY(!AttachmentImage::load(TestEnv::root() + "/missing.png", &error));
    QVERIFY(!error.message.isEmpty());
    QVERIFY(error.message != message); // the file system's own message
}

void TestAttachmentImage::craftedImagesAreRefusedBeforeDecoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    using namespace CraftedImages;
    QTest::newRow("GIF declaring 16000 x 16000") << gif(16000, 16000);
    QTest::newRow("JPEG declaring 60000 x 60000") << jpeg(60000, 60000);
    QTest::newRow("grey PNG declaring 15000 x 15000") << png(15000, 15000, 0);
    QTest::newRow("PNG declaring 60000 x 60000") << png(60000, 60000);
    QTest::newRow("PNG text chunk claiming 2 GiB") << pngWithLongChunk("tEXt", 0x7ffffff0);
    QTest::newRow("PNG compressed text chunk claiming 2 GiB") << pngWithLongChunk("zTXt", 0x7ffffff0);
    QTest::newRow("PNG chunk length over 31 bits") << pngWithLongChunk("tEXt", 0xfffffff0);
    QTest::newRow("truncated PNG") << png(16, 16).chopped(20);
    QTest::newRow("icon holding a PNG with a long chunk") << icoWithPng(pngWithLongChunk("tEXt", 0x7ffffff0));
    QTest::newRow("icon holding a huge PNG") << icoWithPng(png(15000, 15000));
    QTest::newRow("PNG declaring 2^32-1 x 2^32-1") << png(0xffffffffu, 0xffffffffu);
    QTest::newRow("PNG declaring 2^31 x 1") << png(0x80000000u, 1);
    QTest::newRow("GIF of a 1 x 1 frame on a 65535 x 65535 screen") << gif(65535, 65535, 1, 1);
    QTest::newRow("icon of 8190 entries sharing a PNG of 10900 chunks")
        << icoWithEntries(8190, pngWithEmptyChunks(10900));
    QTest::newRow("PNG of 70000 empty chunks") << pngWithEmptyChunks(70000);
    QTest::newRow("icon bitmap declaring 30000 x 30000 in its own header") << icoWithBitmap(30000, 30000);
    QTest::newRow("progressive JPEG of 20000 scans") << progressiveJpeg(2048, 2048, 20000);
    // Decoded at a smaller size, but every coefficient is kept until its last scan (432 MB).
    QTest::newRow("progressive JPEG declaring 12000 x 12000") << declaring(progressiveJpeg(64, 64), 12000, 12000);
}

void TestAttachmentImage::craftedImagesAreRefusedBeforeDecoding()
{
    QFETCH(QByteArray, bytes);
    // The headers alone refuse them, as a chat's previews check them on the window's thread.
    QVERIFY(!ImageDecoding::declaredSize(bytes, AttachmentImage::DecodeBounds, 1600));
    QVERIFY(!ImageDecoding::declaredSize(bytes, AttachmentImage::StoredBounds));
    // Prepared as the window prepares them: on a worker, the answer queued back to this thread.
    AttachmentPreparer preparer;
    QSignalSpy prepared(&preparer, &AttachmentPreparer::prepared);
    QSignalSpy failed(&preparer, &AttachmentPreparer::failed);
    QSignalSpy idle(&preparer, &AttachmentPreparer::idle);
    const qint64 before = CraftedImages::residentMemoryKb();
    CraftedImages::resetPeakMemory();
    QElapsedTimer timer;
    timer.start();
    preparer.addImageData(bytes);
    QCOMPARE(failed.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(idle.size(), 1, 60000);
    const qint64 rise = CraftedImages::peakMemoryKb() - before;
    QVERIFY2(rise < 100 * 1024, qPrintable(QStringLiteral("memory rose by %1 MB").arg(rise / 1024)));
    // Refused from its headers: no decoder ever walks it.
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QStringLiteral("took %1 ms").arg(timer.elapsed())));
    QCOMPARE(prepared.size(), 0);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(0).value<AssistantError>().message, AttachmentImage::failureMessage());
}

void TestAttachmentImage::largePhotosAreAttached_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    using namespace CraftedImages;
    QTest::newRow("a 60 MP photo of about 1 MB") << jpegPhoto(8960, 6720) << QSize(1600, 1200);
    QTest::newRow("a 63 MP panorama of about 1 MB") << blackPng(14000, 4500) << QSize(1600, 514);
    QTest::newRow("a progressive photo") << progressiveJpeg(3000, 2000) << QSize(1600, 1066);
}

void TestAttachmentImage::largePhotosAreAttached()
{
    // Decoded straight to a smaller size, so the memory follows that size, not the picture's.
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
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
    QVERIFY2(rise < 100 * 1024, qPrintable(QStringLiteral("memory rose by %1 MB").arg(rise / 1024)));
    QCOMPARE(failed.size(), 0);
    QCOMPARE(prepared.size(), 1);
    const QByteArray jpeg = prepared.first().at(0).toByteArray();
    QVERIFY(jpeg.size() <= AttachmentImage::MaxOutputBytes);
    QCOMPARE(decoded(jpeg).size(), size);
}

void TestAttachmentImage::decodeCostFollowsTheFormat_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("longestSide");
    QTest::addColumn<qint64>("atLeastMB");
    QTest::addColumn<qint64>("atMostMB");
    using namespace CraftedImages;
    const QByteArray photo = jpeg(8000, 8000);
    QTest::newRow("JPEG at a smaller size") << photo << 1600 << qint64(10) << qint64(50);
    QTest::newRow("JPEG at its own size") << photo << 0 << qint64(256) << qint64(300);
    QTest::newRow("progressive JPEG keeps its coefficients")
        << declaring(progressiveJpeg(64, 64), 8000, 8000) << 1600 << qint64(190) << qint64(260);
    QTest::newRow("PNG rows shrunk as read") << blackPng(8000, 8000) << 1600 << qint64(10) << qint64(20);
    QTest::newRow("grey PNG decoded whole, then shrunk") << png(8000, 8000, 0) << 1600 << qint64(300) << qint64(340);
    QTest::newRow("16-bit PNG at its own size") << png(4000, 4000, 2, 16) << 0 << qint64(128) << qint64(130);
    QTest::newRow("GIF charged for its screen") << gif(4000, 4000, 1, 1) << 0 << qint64(128) << qint64(130);
}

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
    preparer.addFile(file, 1);
    preparer.addImageData("not an image", 2);
    preparer.addImage(image, 3);
    QVERIFY(preparer.isBusy());
    QTRY_COMPARE_WITH_TIMEOUT(idle.size(), 1, 10000);
    QCOMPARE(prepared.size(), 2);
    QCOMPARE(prepared.at(0).at(1).toInt(), 1);
    QCOMPARE(prepared.at(1).at(1).toInt(), 3);
    QCOMPARE(decoded(prepared.at(1).at(0).toByteArray()).size(), QSize(80, 60));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(1).toInt(), 2);
    QVERIFY(!preparer.isBusy());
}

QTEST_GUILESS_MAIN(TestAttachmentImage)
#include "tst_attachmentimage.moc"
