// The baseline of the Quick Input panel's show: a bare Qt program with the
// same widgets (a frameless tool window with a header, a list of five
// modules, name, text, tags and comments fields and two buttons), shown on a
// message over a local socket, with no link, no modules and no clipboard.
//
//   bench_quickinput_bare SOCKET
//
// It connects to SOCKET and takes lines: "show" shows the window and, once
// it has painted, writes "painted" on standard error; "hide" hides it and
// writes "hidden". It ends when the socket closes. Without arguments
// (bench/run starts every program of the benchmarks) it says what it is for
// and ends.
#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocalSocket>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>

namespace quickinputbare {

void say(const char* line)
{
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
}

class Panel : public QWidget
{
public:
    Panel() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    {
        setWindowTitle(QStringLiteral("Bare Quick Input"));
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(0);
        auto* header = new QLabel(QStringLiteral("Quick Input"), this);
        header->setStyleSheet(QStringLiteral("QLabel { color: white; padding: 4px 8px; font-weight: bold;"
                                             " background: #1f1f1f; }"));
        outer->addWidget(header);
        auto* main = new QHBoxLayout;
        auto* list = new QListWidget(this);
        list->setFixedWidth(150);
        for (const char* name : {"Note", "Bookmark", "Web Archive", "Password", "Serial Number"})
            list->addItem(QString::fromLatin1(name));
        list->setCurrentRow(0);
        main->addWidget(list);
        auto* content = new QVBoxLayout;
        content->setContentsMargins(8, 8, 8, 8);
        m_name = new QLineEdit(QStringLiteral("untitled"), this);
        content->addWidget(m_name);
        auto* stack = new QStackedWidget(this);
        stack->addWidget(new QTextEdit(stack));
        content->addWidget(stack, 1);
        auto* tags = new QLineEdit(this);
        tags->setPlaceholderText(QStringLiteral("Tags"));
        content->addWidget(tags);
        auto* comments = new QLineEdit(this);
        comments->setPlaceholderText(QStringLiteral("Comments"));
        content->addWidget(comments);
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(new QPushButton(QStringLiteral("Label"), this));
        buttons->addStretch();
        buttons->addWidget(new QPushButton(QStringLiteral("Create"), this));
        content->addLayout(buttons);
        main->addLayout(content, 1);
        outer->addLayout(main, 1);
        resize(480, 340);
    }

    void showPanel()
    {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect available = screen->availableGeometry();
            move(available.right() + 1 - width(), available.top());
        }
        m_awaitingPaint = true;
        show();
        raise();
        activateWindow();
        m_name->setFocus(Qt::OtherFocusReason);
    }

protected:
    bool event(QEvent* event) override
    {
        // As the helper tells it: after the turn in which the window painted.
        if (m_awaitingPaint && event->type() == QEvent::Paint) {
            m_awaitingPaint = false;
            QTimer::singleShot(0, this, [] { say("painted"); });
        }
        return QWidget::event(event);
    }

private:
    QLineEdit* m_name = nullptr;
    bool m_awaitingPaint = false;
};

} // namespace quickinputbare

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::printf("bench_quickinput_bare: the baseline program of bench_quickinput, which starts it\n");
        return 0;
    }
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        quickinputbare::say("usage: bench_quickinput_bare SOCKET");
        return 2;
    }
    quickinputbare::Panel panel;
    QLocalSocket socket;
    QObject::connect(&socket, &QLocalSocket::readyRead, &panel, [&socket, &panel] {
        while (socket.canReadLine()) {
            const QByteArray line = socket.readLine().trimmed();
            if (line == "show") {
                panel.showPanel();
            } else if (line == "hide") {
                panel.hide();
                quickinputbare::say("hidden");
            }
        }
    });
    QObject::connect(&socket, &QLocalSocket::disconnected, &application, [] { QCoreApplication::exit(0); });
    socket.connectToServer(arguments.at(1));
    if (!socket.waitForConnected(10000)) {
        quickinputbare::say("cannot connect");
        return 1;
    }
    return QApplication::exec();
}
