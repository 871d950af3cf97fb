// What a private channel takes from the OpenSSL it is built with, on each
// system's own build of it: two ends made from the channel's own context
// (TLS 1.3 only, no session tickets, an Ed25519 key with a self-signed
// certificate), joined through memory buffers as the channel joins them to
// its stream. The handshake holds, chat bytes go both ways, both ends export
// the same channel binding and each connection a new one, no older protocol
// gets through and nothing is left to resume.

#include "platform/sockets/TlsSession.h"

#include <QTest>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace {

template <typename T, void (*release)(T*)>
struct Freeing {
    void operator()(T* object) const { release(object); }
};
using Context = std::unique_ptr<SSL_CTX, Freeing<SSL_CTX, SSL_CTX_free>>;
using Session = std::unique_ptr<SSL, Freeing<SSL, SSL_free>>;

constexpr char BindingLabel[] = "EXPORTER-Channel-Binding";
constexpr int BindingSize = 32;

// A peer of some other TLS client or server that goes no further than TLS
// 1.2, with the channel's certificate and key.
Context tls12Context()
{
    Context context(SSL_CTX_new(TLS_method()));
    SSL_CTX* ctx = context.get();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_use_certificate(ctx, SSL_CTX_get0_certificate(TlsSession::context()));
    SSL_CTX_use_PrivateKey(ctx, SSL_CTX_get0_privatekey(TlsSession::context()));
    return context;
}

// One end over two memory buffers: what arrives, and what it writes.
Session end(SSL_CTX* context, bool server)
{
    Session ssl(SSL_new(context));
    BIO* in = BIO_new(BIO_s_mem());
    // A buffer that runs dry says "try again", not "the end".
    BIO_set_mem_eof_return(in, -1);
    SSL_set_bio(ssl.get(), in, BIO_new(BIO_s_mem()));
    if (server)
        SSL_set_accept_state(ssl.get());
    else
        SSL_set_connect_state(ssl.get());
    return ssl;
}

// Hands what one end wrote to the other, as the stream would.
void carry(SSL* from, SSL* to)
{
    char piece[4096];
    int got = 0;
    while ((got = BIO_read(SSL_get_wbio(from), piece, sizeof piece)) > 0)
        BIO_write(SSL_get_rbio(to), piece, got);
}

// 1 for done, 0 for waiting on the peer, -1 for failed. Asked right after
// the call, before new bytes change what the buffer says.
int step(SSL* ssl)
{
    const int result = SSL_do_handshake(ssl);
    const int error = SSL_get_error(ssl, result);
    return result == 1 ? 1 : error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? 0 : -1;
}

// Whether both ends finish the handshake; TLS 1.3 needs two flights each
// way at most.
bool handshake(SSL* client, SSL* server)
{
    for (int flight = 0; flight < 4; ++flight) {
        const int clientStep = step(client);
        carry(client, server);
        const int serverStep = step(server);
        carry(server, client);
        if (clientStep == 1 && serverStep == 1)
            return true;
        if (clientStep < 0 || serverStep < 0)
            return false;
    }
    return false;
}

// Writes at one end and reads at the other what has come.
QByteArray send(SSL* from, SSL* to, const QByteArray& plain)
{
    SSL_write(from, plain.constData(), static_cast<int>(plain.size()));
    carry(from, to);
    QByteArray received(4096, Qt::Uninitialized);
    const int got = SSL_read(to, received.data(), static_cast<int>(received.size()));
    received.resize(got > 0 ? got : 0);
    return received;
}

QByteArray binding(SSL* ssl)
{
    QByteArray exported(BindingSize, Qt::Uninitialized);
    const int done = SSL_export_keying_material(ssl, reinterpret_cast<unsigned char*>(exported.data()), BindingSize,
                                                BindingLabel, sizeof BindingLabel - 1, nullptr, 0, 0);
    return done == 1 ? exported : QByteArray();
}

}  // namespace

class TestOpenSsl : public QObject {
    Q_OBJECT

private slots:
    void handshakeIsTls13WithTheServersEd25519Certificate()
    {
        const Session c = end(TlsSession::context(), false), s = end(TlsSession::context(), true);
        QVERIFY(handshake(c.get(), s.get()));
        QCOMPARE(SSL_version(c.get()), TLS1_3_VERSION);
        QCOMPARE(SSL_version(s.get()), TLS1_3_VERSION);
        X509* certificate = SSL_get0_peer_certificate(c.get());
        QVERIFY(certificate != nullptr);
        QCOMPARE(EVP_PKEY_get_id(X509_get0_pubkey(certificate)), EVP_PKEY_ED25519);
        int signature = NID_undef;
        QVERIFY(SSL_get_peer_signature_type_nid(c.get(), &signature) == 1);
        QCOMPARE(signature, NID_ED25519);
    }

    void chatBytesGoBothWaysAsTheyAre()
    {
        const Session c = end(TlsSession::context(), false), s = end(TlsSession::context(), true);
        QVERIFY(handshake(c.get(), s.get()));
        QCOMPARE(send(c.get(), s.get(), "ann: hello\r\n"), QByteArray("ann: hello\r\n"));
        QCOMPARE(send(s.get(), c.get(), "bob: h\xc3\xa9llo\r\n"), QByteArray("bob: h\xc3\xa9llo\r\n"));
    }

    void bothEndsExportTheSameBindingAndEachConnectionANewOne()
    {
        QByteArray earlier;
        for (int connection = 0; connection < 2; ++connection) {
            const Session c = end(TlsSession::context(), false), s = end(TlsSession::context(), true);
            QVERIFY(handshake(c.get(), s.get()));
            const QByteArray clientBinding = binding(c.get());
            QCOMPARE(clientBinding.size(), BindingSize);
            QCOMPARE(binding(s.get()), clientBinding);
            QVERIFY(clientBinding != earlier);
            earlier = clientBinding;
        }
    }

    void olderProtocolsAreRefused_data()
    {
        QTest::addColumn<bool>("olderServer");
        QTest::newRow("a TLS 1.2 client") << false;
        QTest::newRow("a TLS 1.2 server") << true;
    }

    void olderProtocolsAreRefused()
    {
        QFETCH(bool, olderServer);
        const Context older = tls12Context();
        SSL_CTX* channel = TlsSession::context();
        const Session c = end(olderServer ? channel : older.get(), false);
        const Session s = end(olderServer ? older.get() : channel, true);
        QVERIFY(!handshake(c.get(), s.get()));
    }

    void nothingIsLeftToResume()
    {
        const Session c = end(TlsSession::context(), false), s = end(TlsSession::context(), true);
        QVERIFY(handshake(c.get(), s.get()));
        // Tickets come after the handshake, ahead of the first bytes.
        QCOMPARE(send(s.get(), c.get(), "x"), QByteArray("x"));
        QVERIFY(!SSL_SESSION_is_resumable(SSL_get_session(c.get())));
    }
};

QTEST_GUILESS_MAIN(TestOpenSsl)
#include "tst_openssl.moc"
