// A small text window for the capture tests to read from and paste into: it shows the text
// given on the command line in a plain text editor (or a line edit with --line), selects all
// of it (or leaves the caret at its end with --caret), takes the focus and prints "ready".
// --second TEXT adds a line edit below it, which Tab moves the focus to; --filler N puts N labels
// between the two. --echo prints "text " and the editor's text, percent-encoded, on each change.
// --slow-copy MS: a busy application; Ctrl+C copies only MS later, then prints "copied".
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

namespace {

// Takes Ctrl+C from the editor and copies a while later.
class SlowCopy : public QObject
{
public:
    SlowCopy(int delayMs, QWidget *editor)
        : QObject(editor)
        , m_delayMs(delayMs)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress || !static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy))
            return false;
        QTimer::singleShot(m_delayMs, watched, [watched] {
            QMetaObject::invokeMethod(watched, "copy");
            std::printf("copied\n");
            std::fflush(stdout);
        });
        return true;
    }

private:
    const int m_delayMs;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool line = args.contains(QStringLiteral("--line"));
    const bool caret = args.contains(QStringLiteral("--caret"));
    const qsizetype textAt = args.indexOf(QStringLiteral("--text"));
    const QString text = textAt >= 0 && textAt + 1 < args.size() ? args[textAt + 1] : QString();

    QWidget window;
    window.setWindowTitle(QStringLiteral("capture target"));
    auto *layout = new QVBoxLayout(&window);
    QWidget *editor = nullptr;
    if (line) {
        auto *edit = new QLineEdit(text);
        if (caret)
            edit->end(false);
        else
            edit->selectAll();
        editor = edit;
    } else {
        auto *edit = new QPlainTextEdit;
        edit->setPlainText(text);
        if (caret)
            edit->moveCursor(QTextCursor::End);
        else
            edit->selectAll();
        editor = edit;
    }
    layout->addWidget(editor);
    if (args.contains(QStringLiteral("--echo"))) {
        const auto echo = [](const QString &now) {
            std::printf("text %s\n", QUrl::toPercentEncoding(now).constData());
            std::fflush(stdout);
        };
        if (auto *edit = qobject_cast<QLineEdit *>(editor))
            QObject::connect(edit, &QLineEdit::textChanged, edit, echo);
        else if (auto *plain = qobject_cast<QPlainTextEdit *>(editor))
            QObject::connect(plain, &QPlainTextEdit::textChanged, plain, [plain, echo] { echo(plain->toPlainText()); });
    }
    const qsizetype slowAt = args.indexOf(QStringLiteral("--slow-copy"));
    if (slowAt >= 0 && slowAt + 1 < args.size())
        editor->installEventFilter(new SlowCopy(args[slowAt + 1].toInt(), editor));
    const qsizetype fillerAt = args.indexOf(QStringLiteral("--filler"));
    const int filler = fillerAt >= 0 && fillerAt + 1 < args.size() ? args[fillerAt + 1].toInt() : 0;
    for (int i = 0; i < filler; ++i)
        layout->addWidget(new QLabel(QString::number(i)));
    const qsizetype secondAt = args.indexOf(QStringLiteral("--second"));
    if (secondAt >= 0 && secondAt + 1 < args.size())
        layout->addWidget(new QLineEdit(args[secondAt + 1]));
    window.resize(400, 200);
    window.move(500, 300);
    window.show();
    window.activateWindow();
    editor->setFocus();
    QTimer::singleShot(0, &window, [&] {
        window.activateWindow();
        editor->setFocus();
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return app.exec();
}
