#include "platform/sockets/TlsSession.h"

#include "platform/sockets/ESocketError.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>

namespace {

constexpr long CertificateLifeS = 24 * 60 * 60;
constexpr char BindingLabel[] = "EXPORTER-Channel-Binding";
constexpr std::size_t BindingSize = 32;
constexpr int ReadPiece = 16 * 1024;
// A long text is sealed a piece at a time, each piece's records taken out
// of the memory buffer at once: that buffer, which grows by copying all it
// holds, then never holds more than a piece.
constexpr qsizetype WritePiece = 64 * 1024;
// A TLS 1.3 record carries at most 16 KiB of text, and adds its header,
// its content type and its tag.
constexpr qsizetype RecordText = 16 * 1024;
constexpr qsizetype RecordOverhead = 5 + 1 + 16;

template <typename T, void (*release)(T*)>
struct Freeing {
    void operator()(T* object) const { release(object); }
};
using Key = std::unique_ptr<EVP_PKEY, Freeing<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freeing<X509, X509_free>>;
using Context = std::unique_ptr<SSL_CTX, Freeing<SSL_CTX, SSL_CTX_free>>;

void require(bool done)
{
    if (!done)
        throw ESocketError(QStringLiteral("The private channel could not be set up"));
}

Certificate selfSigned(EVP_PKEY* key)
{
    Certificate certificate(X509_new());
    require(certificate != nullptr);
    X509* cert = certificate.get();
    std::array<unsigned char, 16> serial{};
    require(RAND_bytes(serial.data(), serial.size()) == 1);
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial.data(), serial.size(), nullptr);
    const bool serialSet = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) != nullptr;
    BN_free(number);
    require(serialSet && X509_set_version(cert, X509_VERSION_3) == 1);
    require(X509_gmtime_adj(X509_getm_notBefore(cert), -60)
            && X509_gmtime_adj(X509_getm_notAfter(cert), CertificateLifeS));
    X509_NAME* name = X509_get_subject_name(cert);
    require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quillory"), -1,
                                       -1, 0)
            == 1);
    require(X509_set_issuer_name(cert, name) == 1 && X509_set_pubkey(cert, key) == 1);
    // Ed25519 signs the whole message itself: no digest.
    require(X509_sign(cert, key, nullptr) > 0);
    return certificate;
}

Context makeContext()
{
    Context context(SSL_CTX_new(TLS_method()));
    require(context != nullptr);
    SSL_CTX* ctx = context.get();
    require(SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) == 1);
    require(SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1);
    require(SSL_CTX_set_num_tickets(ctx, 0) == 1);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    require(key != nullptr);
    const Certificate certificate = selfSigned(key.get());
    require(SSL_CTX_use_certificate(ctx, certificate.get()) == 1);
    require(SSL_CTX_use_PrivateKey(ctx, key.get()) == 1);
    return context;
}

}  // namespace

void TlsSession::Free::operator()(ssl_st* session) const
{
    SSL_free(session);
}

SSL_CTX* TlsSession::context()
{
    static const Context shared = makeContext();
    return shared.get();
}

TlsSession::TlsSession(bool server)
    : ssl(SSL_new(context()))
{
    require(ssl != nullptr);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (!in || !out) {
        BIO_free(in);
        BIO_free(out);
        require(false);
    }
    // A memory buffer that runs dry says "try again", not "the end".
    BIO_set_mem_eof_return(in, -1);
    SSL_set_bio(ssl.get(), in, out);
    if (server)
        SSL_set_accept_state(ssl.get());
    else
        SSL_set_connect_state(ssl.get());
}

TlsSession::~TlsSession() = default;

void TlsSession::receive(QByteArrayView bytes)
{
    if (!failed && !bytes.isEmpty())
        failed = BIO_write(SSL_get_rbio(ssl.get()), bytes.data(), static_cast<int>(bytes.size())) != bytes.size();
}

bool TlsSession::handshake()
{
    if (failed)
        return false;
    const int result = SSL_do_handshake(ssl.get());
    if (result == 1)
        return true;
    failed = SSL_get_error(ssl.get(), result) != SSL_ERROR_WANT_READ;
    return false;
}

QByteArray TlsSession::read()
{
    QByteArray plain;
    while (!failed) {
        const qsizetype at = plain.size();
        plain.resize(at + ReadPiece);
        const int got = SSL_read(ssl.get(), plain.data() + at, ReadPiece);
        plain.truncate(at + qMax(got, 0));
        if (got > 0)
            continue;
        failed = SSL_get_error(ssl.get(), got) != SSL_ERROR_WANT_READ;
        break;
    }
    return plain;
}

void TlsSession::write(QByteArrayView plain)
{
    sealed.reserve(sealed.size() + plain.size() + (plain.size() / RecordText + 1) * RecordOverhead);
    // A memory buffer takes everything: a write is whole or fails.
    for (qsizetype at = 0; !failed && at < plain.size(); at += WritePiece) {
        const qsizetype piece = qMin(WritePiece, plain.size() - at);
        failed = SSL_write(ssl.get(), plain.data() + at, static_cast<int>(piece)) != piece;
        takeOutput();
    }
}

QByteArray TlsSession::output()
{
    takeOutput();
    return std::exchange(sealed, {});
}

void TlsSession::takeOutput()
{
    BIO* out = SSL_get_wbio(ssl.get());
    const auto pending = static_cast<qsizetype>(BIO_ctrl_pending(out));
    if (pending == 0)
        return;
    const qsizetype at = sealed.size();
    sealed.resize(at + pending);
    sealed.truncate(at + qMax(BIO_read(out, sealed.data() + at, static_cast<int>(pending)), 0));
}

bool TlsSession::broken() const
{
    return failed;
}

QByteArray TlsSession::channelBinding() const
{
    QByteArray binding(BindingSize, Qt::Uninitialized);
    const bool exported = SSL_export_keying_material(ssl.get(), reinterpret_cast<unsigned char*>(binding.data()),
                                                     BindingSize, BindingLabel, sizeof BindingLabel - 1, nullptr, 0, 0)
        == 1;
    return exported ? binding : QByteArray();
}
