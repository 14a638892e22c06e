// Shows one sentence in large black type on white, for the end-to-end screenshot test to read.
#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLabel label(argc > 1 ? QString::fromUtf8(argv[1]) : QStringLiteral("Corvane"));
    label.setWindowTitle(QStringLiteral("Screenshot Sample"));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(36);
    label.setFont(font);
    label.setAlignment(Qt::AlignCenter);
    label.setAutoFillBackground(true);
    QPalette palette = label.palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    label.setPalette(palette);
    label.setFixedSize(760, 160);
    label.show();
    return app.exec();
}
