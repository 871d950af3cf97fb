// The baseline for start-up and footprint: a plain Qt program with the same
// controls as Quillory's window and nothing else.

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Plain"));
    auto* column = new QVBoxLayout(&window);
    column->addWidget(new QPlainTextEdit);
    column->addWidget(new QPlainTextEdit);
    column->addWidget(new QToolButton);
    auto* bar = new QHBoxLayout;
    for (int i = 0; i < 3; ++i)
        bar->addWidget(new QLabel);
    column->addLayout(bar);
    window.resize(422, 453);
    window.show();
    return QApplication::exec();
}
