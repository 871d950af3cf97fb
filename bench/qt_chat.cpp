// The baseline for keypress to pixels: the smallest Qt chat window one would
// write. It listens on port 976, takes the first peer, sends "NICK: line" at
// once on Return and appends what arrives at once.  qt_chat NICK

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QVBoxLayout>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QByteArray prefix = QByteArray(argc > 1 ? argv[1] : "ann") + ": ";
    QWidget window;
    window.setWindowTitle(QStringLiteral("Qt chat"));
    auto* history = new QPlainTextEdit;
    history->setReadOnly(true);
    history->setFocusPolicy(Qt::NoFocus);
    auto* input = new QLineEdit;
    auto* column = new QVBoxLayout(&window);
    column->addWidget(history);
    column->addWidget(input);
    window.resize(422, 453);

    QTcpServer server;
    QTcpSocket* peer = nullptr;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* next = server.nextPendingConnection()) {
            if (peer) {
                next->close();
                continue;
            }
            peer = next;
            peer->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            QObject::connect(peer, &QTcpSocket::readyRead, peer,
                             [&] { history->appendPlainText(QString::fromUtf8(peer->readAll())); });
        }
    });
    QObject::connect(input, &QLineEdit::returnPressed, input, [&] {
        if (peer) {
            peer->write(prefix + input->text().toUtf8());
            peer->flush();
        }
        input->clear();
    });
    if (!server.listen(QHostAddress::Any, 976))
        return 1;
    window.show();
    return QApplication::exec();
}
