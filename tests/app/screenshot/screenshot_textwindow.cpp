// Shows one sentence in large black type on white, for the end-to-end screenshot test to read;
// says "pressed" on its output when a click reaches it.
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

#include <cstdio>

namespace {
class Sample : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        std::printf("pressed %d %d\n", int(event->position().x()), int(event->position().y()));
        std::fflush(stdout);
        QLabel::mousePressEvent(event);
    }
};
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Sample label(argc > 1 ? QString::fromUtf8(argv[1]) : QStringLiteral("Corvane"));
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
