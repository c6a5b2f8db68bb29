#include "TestKeys.h"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace TestKeys {

namespace {

const char kRsa1024[] = "-----BEGIN RSA PRIVATE KEY-----\n"
                        "MIICWwIBAAKBgQCdeIuresEFIE+JeJYnlw/ge8lP9RmPLhIjIo72Pu4PYln77VUM\n"
                        "6Ug7ryk7ga6qXOGZnNe3HjWHy9Fxhy9t7jwHZ9Q+c1XeB14HcBZRrF/Im5tYxLJz\n"
                        "YWc+AL9xV2UbwhlqSWZLKVArW5TBE9Oe3ma4ROqvn1e/ANVXDmh5aT0uZQIDAQAB\n"
                        "AoGASilolhUU7KYf7110Uibp2k5SLC8Bn5YSAqwW6lAO6/3k5SoMIS2I0FsZLyZP\n"
                        "LXra4O6mBV7b1R2fgTkqlDpb2F/ZspijY79HrafCH5mjyZlF/gzCGmIiCFzO3RjK\n"
                        "ilEw1FTeutbskxHQeUE58sB72QdhBZQrM1g3atjJsarNO80CQQDNaqB0wXBW1qwx\n"
                        "8gjZBrFRNK6dt2XUTOzRNldXEJvKNCTwB34jVsBVYYs8YzIJlbCJr1NjYf6DAre4\n"
                        "LcRqiJ9PAkEAxD9yIcwJrDh0UhuQduO3zraX0N6C79M0/J2dJtwNA1+fU7Az0OeY\n"
                        "CrUjXVa63ALKgpcpIdXKSJFYvkq+gzbKCwJAffqz14c/H3Le/m6i8H8DRntZ0A5H\n"
                        "HFHlN1XtcM8VzIf4U2E1AfVVVcfR/cIUUP6F25s0OBJEZhLHm+Qtvux1TwJAMmuy\n"
                        "oShRG+RtTmMynLkpEn0rSEjDD2cOaBD+vWswFLvOravJxFScZbPgYCzWWYyGB0Nb\n"
                        "GAxbqoVdbZa6l+/NvQJAPcb618yB0QTbhDIiYjxCQRNjfMBIYi5vhYgB/vttZOLw\n"
                        "J/nXw88iYoNKWULded8k4GKNSUAdDPZ2ksJA6tSn0A==\n"
                        "-----END RSA PRIVATE KEY-----\n";

const char kRsa2048[] = "-----BEGIN RSA PRIVATE KEY-----\n"
                        "MIIEogIBAAKCAQEA3JbOk1M3Uf43FdpcLR6pXyzVObDYiaUHZJtshnWKujGfh+fh\n"
                        "DQjV4upVwLmRCO4i2pHjCNhcb46uAZYSdZHPGJbkOfGzgDe8NFl46xoFXn33+Dy2\n"
                        "bzbH0ESaymairE4GYMsFqiYt9YjMiuWjhGToQBw3Bf6KLXA3bBIJfXQErtZY/MR9\n"
                        "0AMRQgSmBT9ovn8i4Cp4xt6t26xUCqB/zxu4v4IaTkx7l6DbcSRfsrSFqG5KqL3s\n"
                        "l/OMDDlLcQ0J5n2hQsr37Gqxd69AnW7puyhB0iDz5ZAn0Ag3TKU+pqXdzoyxQFua\n"
                        "dpx/ueItG7wjAJ+ecoink4t0o56u2cgqPuuEkQIDAQABAoIBAD5ZA6dBaIvswe4T\n"
                        "y2TXW0Dy34uQUAvLkMTfZzOz6lOJLhGQORxhiG68FCPGb1dqU4CapmR8HthLKCR7\n"
                        "odkILtRA5d340mblmfTj6xjsQGM+UIWhx2C0x5I2qdeWXdk8rnHSQFYgt3HESifi\n"
                        "Ey8bBEgGkYjIso54Prn1eSgz0BUIKvpxhwycNFp4XrcBF21Nk0bxc+MQue04gRUF\n"
                        "s/POfYfbPNHRA1ML48+HkNnEaxL/fnSKNIJU+huR1/r3OjUHoisgLNqY2oHqglc7\n"
                        "zxK2b/2UwjIdmtPPO74TEfni7BG4ll6qph5g0B5/s4ptgWSNGk/Y3kq6ywvL3zba\n"
                        "kTKN/tcCgYEA/fOYibuuEQBeA5qcyyuS6OWOLSBb6BO2pISnDUdsG4bgEVp2mJZU\n"
                        "SkC4wK/x4Z7+qND+q+oVTJbauUht+K3BbPCbJe9mccqVgas99731fB6spn671FAe\n"
                        "zoidyMf/rpliWpzE59RQ7GDWMrfd9xyt2OGn9ds9okxrZ71LNTnhN8MCgYEA3l5R\n"
                        "gNSG9jo4LFvH9XjtQUaa5uoFdtVdyGD1sg4Io8Yu+MZsou0wB72aaxOTbQwPnAmr\n"
                        "rrV2bIFKQubo8rd57S10Y88tw29debzV/yVKc1T0ZhKXMylQInp67Z28mDgX1rcI\n"
                        "ljgWWMezjGgRjsfZDJUHOSaDPXlmVGrGsAbzoRsCgYAii4d9fPVRxL4FOXwIuzWx\n"
                        "zsBHbTZzXHMk8BKVYNjY6cEDO04UtaZjr2gydfyuV2WG618pXZ9mGsNIHw0undxJ\n"
                        "CHXidC14Xzl1OSkl0UZaiwWrZGQCnp+CMt1b2bDzPFQ/xUGX067qaMXagl6EZfdU\n"
                        "IGYrsJYyxLh7lSls5SG45wKBgFNQzYLSnlqlR6S/IrWDgImDlchNCI0UtpW8VnJH\n"
                        "Nc9/EtxdJBkLe4J69N+HryYdbb/OE8ha7ysKajOU5tUCD6ng7Qn0dzYRhNl2+ksl\n"
                        "wrZhr0yLTKF7qi2w7FwZTK9P3Qay/4GhNCZBdLF30JRJprZDJDiyiFvBH6kjdJxB\n"
                        "jojfAoGAQORFSrXvilvpv3jTKScTzwgeepDlbgkbArSvY1Y2sma8GlR/3vOskIxN\n"
                        "Q/6EawEVKiqOdnvhSU4dJ4Tx07vHk/y6c9XuoVXo6OvMNOGiyAVNJ9oC9N1mb3N3\n"
                        "4s1YagGPcU+HIq/xEJBhB9sf6d8y/7QCuFaQHas5K67EKQiIIq4=\n"
                        "-----END RSA PRIVATE KEY-----\n";

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
typedef std::unique_ptr<EVP_PKEY, PkeyFree> PkeyPtr;

PkeyPtr load(KeyId id)
{
    const char* pem = privatePem(id);
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_mem_buf(pem, -1), BIO_free);
    PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        throw std::runtime_error("test key does not parse");
    }
    return key;
}

template <typename Encode>
std::string encode(const EVP_PKEY* key, Encode encoder)
{
    unsigned char* der = nullptr;
    const int length = encoder(key, &der);
    if (length <= 0) {
        throw std::runtime_error("test key does not encode");
    }
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return out;
}

}  // namespace

const char* privatePem(KeyId id)
{
    return id == TK_Rsa1024 ? kRsa1024 : kRsa2048;
}

std::string publicKeyInfoDer(KeyId id)
{
    return encode(load(id).get(), [](const EVP_PKEY* key, unsigned char** out) { return i2d_PUBKEY(key, out); });
}

std::string rsaPublicKeyDer(KeyId id)
{
    return encode(load(id).get(), [](const EVP_PKEY* key, unsigned char** out) { return i2d_PublicKey(key, out); });
}

std::string rsaPrivateKeyDer(KeyId id)
{
    return encode(load(id).get(), [](const EVP_PKEY* key, unsigned char** out) { return i2d_PrivateKey(key, out); });
}

std::string signSha1(KeyId id, const std::string& data)
{
    PkeyPtr key = load(id);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t length = 0;
    if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha1(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) != 1) {
        throw std::runtime_error("test signature fails");
    }
    std::string signature(length, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(&signature[0]), &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
        throw std::runtime_error("test signature fails");
    }
    signature.resize(length);
    return signature;
}

}  // namespace TestKeys
