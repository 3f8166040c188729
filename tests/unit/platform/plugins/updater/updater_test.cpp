// The `updater` plug-in: its key and signature checks, the release manifest, HTTPS transfers
// against a local server with a certificate made at run time, and the four commands through
// the real command path of a headless application.

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#endif
#ifndef CPPHTTPLIB_BROTLI_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#endif
#include <httplib.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "context/create_app_context.hpp"
#include "platform/backends/headless/headless_backend.hpp"
#include "platform/base/exe_path.hpp"
#include "platform/core/app.hpp"
#include "platform/core/app_core.hpp"
#include "platform/plugins/updater/fetch.hpp"
#include "platform/plugins/updater/https_module.hpp"
#include "platform/plugins/updater/manifest.hpp"
#include "platform/plugins/updater/signature.hpp"
#include "platform/plugins/updater/updater.hpp"
#include "tests/fixtures/subprocess.hpp"
#include "tests/fixtures/temp_dir.hpp"

namespace {

using namespace platform::updater;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// ---- keys and minisign signatures, made at run time ----------------------------------------

std::string b64(const std::uint8_t* data, std::size_t size) {
    // libsodium's encoded length counts the terminating zero, so the string is sized to hold it
    // and is trimmed after encoding. For example, 3 input bytes give 4 characters plus the zero, 5
    // in all, and then 4 remain.
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}
// The text and byte-vector overloads both pass through to the pointer form. The cast only views
// the characters as bytes for the encoder.
std::string b64(std::string_view text) { return b64(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }
std::string b64(const Bytes& bytes) { return b64(bytes.data(), bytes.size()); }

// The result has exactly as many bytes as the view has characters.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A fresh Ed25519 key pair plus a random 8-byte key id, which the minisign records carry ahead of
// the key and ahead of each signature.
struct SigningKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};

    static SigningKey generate() {
        // The key pair and the random id both need libsodium set up first. A negative result means
        // it could not be.
        if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
        SigningKey key;
        crypto_sign_keypair(key.pk.data(), key.sk.data());
        randombytes_buf(key.id.data(), key.id.size());
        return key;
    }

    // The form the settings carry: base64 of the two-line public key file.
    std::string configured() const {
        // The record is the two-byte "Ed" tag, the 8-byte id and the 32-byte public key: 2 + 8 +
        // 32 = 42 bytes. That is the length the decoder insists on in the refusal cases below.
        Bytes record = {'E', 'd'};
        record.insert(record.end(), id.begin(), id.end());
        record.insert(record.end(), pk.begin(), pk.end());
        // The text is encoded twice. The record becomes the second line of a two-line file, and
        // the whole file is encoded again so the settings can hold it as one string.
        return b64("untrusted comment: test public key\n" + b64(record) + "\n");
    }
    // The already-decoded form. Tests compare decoded keys against it and pass it straight to
    // verification without going through the decoder.
    UpdatePublicKey public_key() const { return UpdatePublicKey{id, pk}; }
};

// A signature's parts, so that a test can alter one before encoding.
struct Signature {
    // A two-character tag. sign() writes "ED" for a signature over the digest and "Ed" for one
    // over the bytes themselves.
    std::string algorithm;
    std::array<std::uint8_t, 8> key_id{};
    // The Ed25519 signature over the update, or over its digest for the "ED" form.
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    // The global signature, which covers the signature above followed by the trusted comment text.
    std::array<std::uint8_t, crypto_sign_BYTES> global{};

    // Base64 of the four-line signature file, as a manifest carries it.
    std::string encoded() const {
        // The record is the tag, the key id and the signature: 2 + 8 + 64 = 74 bytes.
        Bytes record(algorithm.begin(), algorithm.end());
        record.insert(record.end(), key_id.begin(), key_id.end());
        record.insert(record.end(), signature.begin(), signature.end());
        // The file has four lines: the untrusted comment, the record in base64, the trusted
        // comment, and the global signature in base64. The whole text is then base64 again.
        return b64("untrusted comment: signature from test key\n" + b64(record) +
                   "\ntrusted comment: " + trusted_comment + "\n" + b64(global.data(), global.size()) + "\n");
    }
};

// Prehashed signs a 64-byte BLAKE2b digest of the bytes; Plain signs the bytes directly.
enum class Algorithm { Prehashed, Plain };

Signature sign(const SigningKey& key, const Bytes& bytes, Algorithm algorithm = Algorithm::Prehashed) {
    Signature out;
    out.key_id = key.id;
    // A fixed trusted comment. Tests that alter it rely on the global signature to notice the
    // change.
    out.trusted_comment = "timestamp:1700000000\tfile:update.tar.gz";
    if (algorithm == Algorithm::Prehashed) {
        out.algorithm = "ED";
        std::array<std::uint8_t, 64> digest{};
        // crypto_generichash with no key and a 64-byte output gives the BLAKE2b-512 digest, which
        // is what the "ED" form signs.
        crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
        crypto_sign_detached(out.signature.data(), nullptr, digest.data(), digest.size(), key.sk.data());
    } else {
        out.algorithm = "Ed";
        crypto_sign_detached(out.signature.data(), nullptr, bytes.data(), bytes.size(), key.sk.data());
    }
    // The global signature is computed over the 64 signature bytes followed by the comment text.
    // Changing either part after signing leaves it not matching, which is how the tests reach
    // TrustedCommentInvalid.
    Bytes comment(out.signature.begin(), out.signature.end());
    comment.insert(comment.end(), out.trusted_comment.begin(), out.trusted_comment.end());
    crypto_sign_detached(out.global.data(), nullptr, comment.data(), comment.size(), key.sk.data());
    return out;
}

// ---- TLS material and a local HTTPS server -------------------------------------------------

struct PkeyFree {
    // Lets unique_ptr release OpenSSL keys with OpenSSL's own free function.
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

// Owns a key and the certificate made for it. It can be moved but not copied, because both members
// are unique_ptr.
struct Issued {
    Pkey key;
    Cert cert;
};

// The extension is parsed from its text form within a context that names the issuer and the
// subject. This is what lets values such as "hash" and "keyid:always" be computed from those
// certificates.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    // No configuration database is attached, so extension values can only be given inline and
    // cannot refer to configuration sections.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // A value OpenSSL cannot parse stops the test here, instead of producing a certificate without
    // the extension.
    if (extension == nullptr) throw std::runtime_error("bad certificate extension");
    // Position -1 appends the extension. The local copy is freed right after, since the
    // certificate keeps its own.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `common_name`, signed by `issuer` (self-signed when there is none).
Issued issue(const char* common_name, const Issued* issuer, const char* subject_alt_names) {
    // Gives each certificate issued in this process a distinct serial number, counting up from 1.
    static long serial = 1;
    Issued made{Pkey(EVP_EC_gen("P-256")), Cert(X509_new())};
    X509* cert = made.cert.get();
    // Version field value 2 is X.509 v3, the version that allows the extensions added below.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // Valid from one hour (3600 s) in the past to one day (24 × 3600 = 86400 s) ahead, so small
    // clock differences do not fail verification during a test.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, made.key.get());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // Without an issuer, the certificate names itself as issuer and is signed with its own key at
    // the end.
    X509* issuer_cert = issuer ? issuer->cert.get() : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(issuer_cert));
    // The subject key identifier is added first. For a leaf, "keyid:always" below copies the
    // issuer's own identifier; for the root, this line gives the authority its identifier.
    add_extension(cert, issuer_cert, NID_subject_key_identifier, "hash");
    if (issuer == nullptr) {
        // Only the root is marked as an authority allowed to sign certificates.
        add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert, issuer_cert, NID_authority_key_identifier, "keyid:always");
        add_extension(cert, issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert, issuer_cert, NID_key_usage, "critical,digitalSignature");
        add_extension(cert, issuer_cert, NID_ext_key_usage, "serverAuth");
        add_extension(cert, issuer_cert, NID_subject_alt_name, subject_alt_names);
    }
    // Signed with SHA-256 by the issuer's key, or by the certificate's own key when it is a root.
    X509_sign(cert, issuer ? issuer->key.get() : made.key.get(), EVP_sha256());
    return made;
}

// Writes the certificate as PEM into a memory BIO. The data pointer refers to the BIO's buffer, so
// the text is copied into a string before the BIO is freed.
std::string pem_of(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return pem;
}

// status defaults to 200. An empty body is still sent with its status.
struct Route {
    int status = 200;
    std::string body;
    std::string location;  // a redirect target when not empty
};

// An HTTPS server on 127.0.0.1 that answers from a table of routes; every path it is asked for
// is counted.
class TestServer {
public:
    // Registers a catch-all handler and binds a free port on loopback. It then serves on its own
    // thread, and the constructor waits until the server reports it is running so the first
    // request cannot arrive before it listens.
    explicit TestServer(const Issued& leaf, std::map<std::string, Route> routes = {})
        : m_server(leaf.cert.get(), leaf.key.get()), m_routes(std::move(routes)) {
        m_server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            // Requests are handled on the server's threads. The mutex keeps route() and hits(),
            // called from the test thread, from racing the handler.
            std::lock_guard lock(m_mutex);
            // The path is counted before lookup, so a request for an unknown path still shows in
            // hits() even though it gets a 404.
            ++m_hits[request.path];
            auto route = m_routes.find(request.path);
            if (route == m_routes.end()) {
                response.status = 404;
                return;
            }
            response.status = route->second.status;
            // A Location header is sent only when a target is set. Together with a 3xx status this
            // turns the route into a redirect.
            if (!route->second.location.empty()) response.set_header("Location", route->second.location);
            response.set_content(route->second.body, "application/octet-stream");
        });
        // Binding to any free port lets several servers run at once. A result of zero or less
        // means no port was bound.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0) throw std::runtime_error("the test server could not bind");
        // listen_after_bind blocks until stop(). The polling loop after this line keeps the
        // constructor from returning before the server accepts connections.
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::sleep_for(1ms);
    }
    // stop() makes listen_after_bind return, so the join that follows cannot block forever.
    ~TestServer() {
        m_server.stop();
        m_thread.join();
    }
    // Copying is deleted and no move is declared. The handler captures this, so the object must
    // stay where it was built.
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Routes may be added while the server runs. Later requests see the new entry.
    void route(const std::string& path, Route answer) {
        std::lock_guard lock(m_mutex);
        m_routes[path] = std::move(answer);
    }
    std::string url(std::string_view path) const {
        return "https://127.0.0.1:" + std::to_string(m_port) + std::string(path);
    }
    int port() const { return m_port; }
    // Not const, because map's operator[] inserts a zero count for a path never asked for. That
    // makes such a path report 0.
    int hits(const std::string& path) {
        std::lock_guard lock(m_mutex);
        return m_hits[path];
    }

private:
    // Built from the leaf's certificate and key before the constructor body registers the handler.
    httplib::SSLServer m_server;
    std::mutex m_mutex;
    std::map<std::string, Route> m_routes;
    std::map<std::string, int> m_hits;
    int m_port = 0;
    std::thread m_thread;
};

// One trusted authority with a leaf for 127.0.0.1 and localhost, written where curl reads it.
class TrustedAuthority {
public:
    // m_ca is declared before m_leaf, so the authority exists when the leaf is issued from it in
    // this initializer list.
    TrustedAuthority()
        : m_ca(issue("Updater Test CA", nullptr, nullptr)),
          m_leaf(issue("127.0.0.1", &m_ca, "IP:127.0.0.1,DNS:localhost")) {
        // Only the authority's certificate is written. Given this file as its bundle, a fetch
        // accepts just chains that end at this authority.
        m_ca_file = m_dir.write("ca.pem", pem_of(m_ca.cert.get()));
    }
    const Issued& ca() const { return m_ca; }
    const Issued& leaf() const { return m_leaf; }
    const std::filesystem::path& ca_file() const { return m_ca_file; }

private:
    telva::testing::TempDir m_dir;
    // Must stay declared ahead of m_leaf, whose initializer reads it.
    Issued m_ca;
    Issued m_leaf;
    std::filesystem::path m_ca_file;
};

// ---- a headless application with the updater under test -----------------------------------

struct Answer {
    // resolved is true for a resolved command and false for a rejected one. A default Answer, used
    // when no reply came, is unresolved with a null value.
    bool resolved = false;
    nlohmann::json value;  // the resolved value, or the error text
    // A string value is returned as it stands, and any other JSON is dumped. Tests can then
    // compare error texts exactly and still print anything else.
    std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

// The architecture of the running build, named the way the updater names it in platform keys.
std::string arch() { return current_update_target().arch; }

class UpdaterApp {
public:
    // Builds a headless application with the plug-in and the given key in its settings. A raw
    // pointer to the plug-in is kept before ownership moves into the builder, so call() can reach
    // it later.
    UpdaterApp(UpdaterOverrides overrides, const std::string& pubkey) {
        platform::Builder builder(std::make_unique<platform::headless::HeadlessBackend>());
        auto plugin = std::make_unique<UpdaterPlugin>(std::move(overrides));
        m_plugin = plugin.get();
        builder.plugin(std::move(plugin));
        auto context = telva::create_app_context(telva::EmbeddedAssetTable{});
        // The key goes where the plug-in reads its configuration: plugins.updater.pubkey.
        context.config.plugins["updater"]["pubkey"] = pubkey;
        auto built = builder.build(std::move(context));
        // A build that fails, for example on a malformed key, throws with the builder's own error
        // text.
        if (!built) throw std::runtime_error(built.error());
        m_app.emplace(std::move(*built));
    }

    // Sends `command` as the page would and waits for its answer.
    Answer call(const std::string& command) {
        // The promise is shared with the reply callback, which keeps it alive for as long as the
        // callback exists, even after call() returns.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        platform::CommandReply reply([promise](bool resolved, std::string json_text) {
            // The reply arrives as JSON text and is parsed here. Success and failure both end up
            // in Answer.
            promise->set_value(Answer{resolved, nlohmann::json::parse(json_text)});
        });
        // The call carries the full plug-in command name, an empty JSON object as its payload, and
        // a caller for the main window of this application.
        platform::CommandCall call{"plugin:updater|" + command,
                                   platform::JsonPayload{"{}"},
                                   platform::Caller{"main", "main", m_app->handle()},
                                   reply,
                                   {}};
        // handle_command only reports whether the plug-in took the command. The answer comes later
        // through the reply, which is why the future is waited on.
        EXPECT_TRUE(m_plugin->handle_command(command, call)) << command;
        // The 60-second bound turns a reply that never comes into a test failure instead of a
        // hang. An empty Answer is returned in that case.
        if (future.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << command << " was never answered";
            return {};
        }
        return future.get();
    }

private:
    UpdaterPlugin* m_plugin = nullptr;
    // Held in an optional because the App exists only once the build has succeeded in the
    // constructor.
    std::optional<platform::App> m_app;
};

// Every manifest built here has the same release notes and publication date. Only the version and
// the platform entries vary.
std::string manifest(std::string_view version, const std::map<std::string, nlohmann::json>& platforms) {
    nlohmann::json entries = nlohmann::json::object();
    // Each platform key becomes a member of the "platforms" object, with its entry copied as
    // given.
    for (const auto& [key, entry] : platforms) entries[key] = entry;
    return nlohmann::json{{"version", version},
                          {"notes", "Faster start-up"},
                          {"pub_date", "2024-05-01T10:00:00Z"},
                          {"platforms", entries}}
        .dump();
}

// ---- the configured key --------------------------------------------------------------------

TEST(UpdatePublicKey, TheProductKeyDecodes) {
    // The key built into the product must decode, or every update check would be refused.
    auto key = decode_update_public_key(telva::UPDATE_PUBLIC_KEY);
    ASSERT_TRUE(key) << key.error();
}

TEST(UpdatePublicKey, ARunTimeKeyDecodesToItsIdAndKey) {
    // A round trip: the key is encoded as the settings carry it, decoded, and compared field by
    // field with the original.
    auto signing = SigningKey::generate();
    auto key = decode_update_public_key(signing.configured());
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->key_id, signing.id);
    EXPECT_EQ(key->key, signing.pk);
}

TEST(UpdatePublicKey, KeysInTheWrongFormAreRefusedWithATextNamingTheUpdater) {
    // Two tag bytes plus filler up to 41 bytes, one short of the 42 a key record needs. The other
    // record has the right length but an unknown tag.
    Bytes short_record = {'E', 'd'};
    short_record.resize(41, 7);
    Bytes other_algorithm = {'R', 'S'};
    other_algorithm.resize(42, 7);
    const std::pair<std::string, std::string> cases[] = {
        {"not base64 at all", "the updater's public key is not valid base64"},
        {b64("untrusted comment: one line only"), "the updater's public key lacks its key line"},
        {b64("untrusted comment: x\nnot*base64\n"), "the updater's key line is not valid base64"},
        {b64("untrusted comment: x\n" + b64(short_record) + "\n"),
         "the updater's key record has 41 bytes, expected 42"},
        {b64("untrusted comment: x\n" + b64(other_algorithm) + "\n"), "the updater's key is not an Ed25519 key"},
        {"", "the updater's public key lacks its key line"},
    };
    // Each malformed form must fail with exactly its own text, not just fail.
    for (const auto& [configured, expected] : cases) {
        auto key = decode_update_public_key(configured);
        ASSERT_FALSE(key) << configured;
        EXPECT_EQ(key.error(), expected) << configured;
    }
}

TEST(UpdatePublicKey, AWrongFormFailsTheProgramsBuild) {
    // A separate process runs the helper program with a bad key, so a failed build is seen from
    // outside. Both its exit status and the error text on stderr are checked.
    auto run = telva::testing::run_to_end({std::string(TEST_HELPERS_DIR) + "/startup_failure_app", "bad-update-key"});
    EXPECT_EQ(run.status, 101);
    EXPECT_NE(run.stderr_text.find("failed to build Wendmark Telva: PluginInitialization(\"updater\", \"the "
                                   "updater's public key lacks its key line\")"),
              std::string::npos)
        << run.stderr_text;
}

// ---- signatures ----------------------------------------------------------------------------

TEST(UpdateSignature, VerifiesOnlyTheUnalteredUpdateFromTheConfiguredKey) {
    const auto key = SigningKey::generate();
    const auto other = SigningKey::generate();
    const Bytes update = bytes_of("the update's bytes\x00\x01\x02 and more");

    // A null fault means the case must verify; otherwise it must fail with that fault.
    struct Case {
        const char* name;
        std::string signature;
        Bytes bytes;
        std::optional<SignatureFault> fault;
    };
    // Signs the update with the configured key, lets the case change one part, then encodes. Each
    // case therefore differs from a good signature by one change.
    auto altered = [&](auto change, Algorithm algorithm = Algorithm::Prehashed) {
        Signature signature = sign(key, update, algorithm);
        change(signature);
        return signature.encoded();
    };
    // Flips the lowest bit of byte 3, so the signature no longer matches the bytes it is checked
    // against.
    Bytes flipped_update = update;
    flipped_update[3] ^= 0x01;
    // Signed by the other key but carrying the configured key's id. The id check passes and the
    // signature check fails, giving Invalid rather than KeyIdMismatch.
    Signature by_other_with_our_id = sign(other, update);
    by_other_with_our_id.key_id = key.id;

    // "wrong key id" is the other key's honest signature, refused on its id. "plain signature
    // claimed as prehashed" checks a signature over the bytes against their digest, so it reads as
    // Invalid.
    const Case cases[] = {
        {"prehashed", sign(key, update).encoded(), update, std::nullopt},
        {"plain", sign(key, update, Algorithm::Plain).encoded(), update, std::nullopt},
        {"wrong key", by_other_with_our_id.encoded(), update, SignatureFault::Invalid},
        {"wrong key id", sign(other, update).encoded(), update, SignatureFault::KeyIdMismatch},
        {"flipped byte in the update", sign(key, update).encoded(), flipped_update, SignatureFault::Invalid},
        {"flipped byte in the plain signed update", sign(key, update, Algorithm::Plain).encoded(), flipped_update,
         SignatureFault::Invalid},
        {"flipped byte in the signature", altered([](Signature& s) { s.signature[10] ^= 0x20; }), update,
         SignatureFault::Invalid},
        {"plain signature claimed as prehashed", altered([](Signature& s) { s.algorithm = "ED"; }, Algorithm::Plain),
         update, SignatureFault::Invalid},
        {"trusted comment altered", altered([](Signature& s) { s.trusted_comment += "x"; }), update,
         SignatureFault::TrustedCommentInvalid},
        {"flipped byte in the global signature", altered([](Signature& s) { s.global[0] ^= 0x01; }), update,
         SignatureFault::TrustedCommentInvalid},
        {"unknown algorithm", altered([](Signature& s) { s.algorithm = "Xy"; }), update,
         SignatureFault::UnsupportedAlgorithm},
        {"not base64", "***", update, SignatureFault::Malformed},
        {"three lines", b64("untrusted comment: a\nAAAA\ntrusted comment: b\n"), update, SignatureFault::Malformed},
    };
    for (const auto& c : cases) {
        // Every case is verified against the configured key, whatever key made its signature.
        auto verified = verify_update_signature(c.bytes, c.signature, key.public_key());
        if (!c.fault) {
            EXPECT_TRUE(verified) << c.name << ": " << describe(verified.error());
        } else {
            ASSERT_FALSE(verified) << c.name;
            EXPECT_EQ(verified.error(), *c.fault) << c.name << ": " << describe(verified.error());
        }
    }
}

TEST(UpdateSignature, MalformedSignatureFilesAreRefused) {
    const auto key = SigningKey::generate();
    const Bytes update = bytes_of("payload");
    // The good signature is rebuilt line by line, so each malformed file below can differ from the
    // intact one in a single place.
    Signature good = sign(key, update);
    Bytes record(good.algorithm.begin(), good.algorithm.end());
    record.insert(record.end(), good.key_id.begin(), good.key_id.end());
    record.insert(record.end(), good.signature.begin(), good.signature.end());
    const std::string sig_line = b64(record);
    const std::string global_line = b64(good.global.data(), good.global.size());
    // The short record keeps the first 40 base64 characters of the record line. Those decode to 30
    // bytes instead of the 74 a signature record has.
    const std::string lines[] = {
        // no prefix on the first line
        "comment: x\n" + sig_line + "\ntrusted comment: " + good.trusted_comment + "\n" + global_line + "\n",
        // no prefix on the third line
        "untrusted comment: x\n" + sig_line + "\n" + good.trusted_comment + "\n" + global_line + "\n",
        // a short signature record
        "untrusted comment: x\n" + sig_line.substr(0, 40) + "\ntrusted comment: " + good.trusted_comment + "\n" +
            global_line + "\n",
        // a fifth line
        "untrusted comment: x\n" + sig_line + "\ntrusted comment: " + good.trusted_comment + "\n" + global_line +
            "\nmore\n",
    };
    for (const auto& text : lines) {
        auto verified = verify_update_signature(update, b64(text), key.public_key());
        ASSERT_FALSE(verified) << text;
        EXPECT_EQ(verified.error(), SignatureFault::Malformed) << text;
    }
    // The same file with every part in place verifies: the faults above are the only changes.
    auto intact =
        "untrusted comment: x\n" + sig_line + "\ntrusted comment: " + good.trusted_comment + "\n" + global_line + "\n";
    // The control case: the same lines assembled correctly verify, so the refusals above come from
    // the single changes and not from how the text was built.
    EXPECT_TRUE(verify_update_signature(update, b64(intact), key.public_key()));
}

// Keys and signatures made by the minisign tool itself, in both of its signature forms.
TEST(UpdateSignature, AcceptsWhatTheMinisignToolMakes) {
    // std::system returns zero only when the command ran and exited with zero. Otherwise the tool
    // is taken as absent and the test is skipped.
    if (std::system("minisign -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
    telva::testing::TempDir dir;
    const auto d = dir.path().string();
    // The key pair is made without a password (-W), so the signing commands that follow need no
    // input.
    ASSERT_EQ(std::system(("minisign -G -W -p " + d + "/key.pub -s " + d + "/key.sec >/dev/null 2>&1").c_str()), 0);
    const std::string update = "an update made for minisign\n";
    dir.write("update.bin", update);
    ASSERT_EQ(std::system(("minisign -S -s " + d + "/key.sec -m " + d + "/update.bin -x " + d +
                           "/prehashed.minisig -t 'release 0.3.0' >/dev/null 2>&1")
                              .c_str()),
              0);
    // The -l option makes the legacy signature over the file's bytes, the plain form, beside the
    // prehashed one above.
    ASSERT_EQ(std::system(("minisign -S -l -s " + d + "/key.sec -m " + d + "/update.bin -x " + d +
                           "/legacy.minisig >/dev/null 2>&1")
                              .c_str()),
              0);
    // The key file is base64-encoded as a whole, the same form the settings carry.
    auto key = decode_update_public_key(b64(telva::testing::read_file(dir / "key.pub")));
    ASSERT_TRUE(key) << key.error();
    Bytes altered = bytes_of(update);
    // Flips the lowest bit of the last byte, the trailing newline, so both signature forms must
    // report Invalid for it.
    altered.back() ^= 0x01;
    for (const char* file : {"prehashed.minisig", "legacy.minisig"}) {
        const std::string signature = b64(telva::testing::read_file(dir / file));
        EXPECT_TRUE(verify_update_signature(bytes_of(update), signature, *key)) << file;
        auto refused = verify_update_signature(altered, signature, *key);
        ASSERT_FALSE(refused) << file;
        EXPECT_EQ(refused.error(), SignatureFault::Invalid) << file;
    }
    // A trusted comment edited in the file is caught by the global signature.
    std::string file = telva::testing::read_file(dir / "prehashed.minisig");
    auto at = file.find("release 0.3.0");
    ASSERT_NE(at, std::string::npos);
    // "release 0.3.0" is 13 characters and the replacement has the same length. The file keeps its
    // layout, and only the global signature can catch the change.
    file.replace(at, 13, "release 9.9.9");
    auto edited = verify_update_signature(bytes_of(update), b64(file), *key);
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error(), SignatureFault::TrustedCommentInvalid);
}

// ---- the manifest --------------------------------------------------------------------------

TEST(UpdateManifest, TheEndpointGetsThePlatformAndArchitecture) {
    // fill_endpoint replaces every {{target}} and {{arch}}, including repeated ones, as the second
    // case shows. arm64 is reported as aarch64.
    EXPECT_EQ(fill_endpoint(telva::UPDATE_ENDPOINT, UpdateTarget{"linux", "x86_64"}),
              "https://downloads.wendmark.example/telva/releases/linux-x86_64/latest.json");
    EXPECT_EQ(fill_endpoint("https://h/{{arch}}/{{target}}/{{arch}}", UpdateTarget{"linux", "aarch64"}),
              "https://h/aarch64/linux/aarch64");
    EXPECT_EQ(update_arch_name("x86_64"), "x86_64");
    EXPECT_EQ(update_arch_name("aarch64"), "aarch64");
    EXPECT_EQ(update_arch_name("arm64"), "aarch64");
    EXPECT_EQ(current_update_target().target, "linux");
}

TEST(UpdateManifest, MalformedManifestsAreRefusedWithTheirReason) {
    // Each reason follows the common MANIFEST_MALFORMED prefix. "0.3" lacks a patch number. A
    // single leading "v" is accepted elsewhere, but "vv0.3.0" is not.
    const std::pair<std::string, std::string> cases[] = {
        {"{\"version\": ", "not JSON"},
        {"[1, 2]", "not a JSON object"},
        {R"({"platforms": {}})", "\"version\" is missing or not text"},
        {R"({"version": 3, "platforms": {}})", "\"version\" is missing or not text"},
        {R"({"version": "0.3", "platforms": {}})", "\"version\" is not a semantic version"},
        {R"({"version": "vv0.3.0", "platforms": {}})", "\"version\" is not a semantic version"},
        {R"({"version": "0.3.0", "notes": 5, "platforms": {}})", "\"notes\" is not text"},
        {R"({"version": "0.3.0", "pub_date": [], "platforms": {}})", "\"pub_date\" is not text"},
        {R"({"version": "0.3.0"})", "\"platforms\" is missing or not an object"},
        {R"({"version": "0.3.0", "platforms": []})", "\"platforms\" is missing or not an object"},
    };
    for (const auto& [body, reason] : cases) {
        auto parsed = parse_release_manifest(body);
        ASSERT_FALSE(parsed) << body;
        EXPECT_EQ(parsed.error(), std::string(MANIFEST_MALFORMED) + reason) << body;
    }
}

TEST(UpdateManifest, ThePlatformEntryNeedsAnHttpsAddressAndASignature) {
    // The manifest parses even though three entries are unusable. Entries are only checked when
    // one is looked up with find_platform_release, and the absent notes give an empty value.
    auto parsed = parse_release_manifest(R"({"version": "v0.3.0", "platforms": {
        "linux-x86_64": {"url": "https://h/u.tar.gz", "signature": "c2ln"},
        "linux-plain": {"url": "http://h/u.tar.gz", "signature": "c2ln"},
        "linux-nosig": {"url": "https://h/u.tar.gz"},
        "linux-text": "https://h/u.tar.gz"}})");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->version.to_string(), "0.3.0");
    EXPECT_FALSE(parsed->notes);
    auto found = find_platform_release(*parsed, "linux-x86_64");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->url, "https://h/u.tar.gz");
    EXPECT_EQ(found->signature, "c2ln");
    // A key with no entry at all gets its own text without the malformed prefix. Entries that
    // exist but are wrong get the prefix and their reason.
    const std::pair<const char*, std::string> refused[] = {
        {"linux-aarch64", "The release has no update for linux-aarch64"},
        {"linux-plain", std::string(MANIFEST_MALFORMED) + "\"url\" is not an https address"},
        {"linux-nosig", std::string(MANIFEST_MALFORMED) + "\"signature\" is missing or not text"},
        {"linux-text", std::string(MANIFEST_MALFORMED) + "the entry for linux-text is not an object"},
    };
    for (const auto& [key, text] : refused) {
        auto entry = find_platform_release(*parsed, key);
        ASSERT_FALSE(entry) << key;
        EXPECT_EQ(entry.error(), text);
    }
}

TEST(UpdateManifest, OnlyAHigherPrecedenceIsAnUpdate) {
    // Versions are compared by semantic version precedence. Build metadata does not count, so
    // 0.2.0+build.7 equals 0.2.0. A pre-release ranks below its release, so 0.2.0-rc.9 is older
    // while 1.0.0-rc.1 is newer.
    const auto current = *platform::parse_semver("0.2.0");
    const std::pair<const char*, bool> cases[] = {
        {"0.3.0", true},          {"v0.2.1", true},      {"1.0.0-rc.1", true}, {"0.2.0", false},
        {"0.2.0+build.7", false}, {"0.2.0-rc.9", false}, {"0.1.99", false},    {"v0.0.1", false},
    };
    for (const auto& [version, newer] : cases) {
        const nlohmann::json body = {{"version", version}, {"platforms", nlohmann::json::object()}};
        auto parsed = parse_release_manifest(body.dump());
        ASSERT_TRUE(parsed) << version;
        EXPECT_EQ(offers_update(*parsed, current), newer) << version;
    }
}

// ---- HTTPS transfers -----------------------------------------------------------------------

TEST(UpdateFetch, OnlyVerifiedHttpsIsUsed) {
    // The stranger leaf names the right host but chains to an authority missing from the bundle.
    // The misnamed leaf chains to the trusted authority but names another host.
    TrustedAuthority trusted;
    // A second authority that the fetch is not told to trust, and a trusted leaf for another name.
    Issued stranger_ca = issue("Stranger CA", nullptr, nullptr);
    Issued stranger_leaf = issue("127.0.0.1", &stranger_ca, "IP:127.0.0.1,DNS:localhost");
    Issued misnamed_leaf = issue("other.example", &trusted.ca(), "DNS:other.example");

    TestServer good(trusted.leaf(), {{"/file", Route{200, "contents", ""}}, {"/gone", Route{410, "", ""}}});
    TestServer stranger(stranger_leaf, {{"/file", Route{200, "contents", ""}}});
    TestServer misnamed(misnamed_leaf, {{"/file", Route{200, "contents", ""}}});
    // Both redirects come from a server the fetch trusts. Only the scheme of the target decides
    // between following and refusing.
    TestServer redirecting(
        trusted.leaf(), {
                            {"/to-http", Route{302, "", "http://127.0.0.1:" + std::to_string(good.port()) + "/file"}},
                            {"/to-https", Route{302, "", good.url("/file")}},
                        });

    // Every fetch gets the trusted authority's bundle and, unless a case says otherwise, a cap of
    // 1024 bytes.
    auto fetch = [&](std::string url, std::size_t max_bytes = 1024) {
        FetchRequest request;
        request.url = std::move(url);
        request.max_bytes = max_bytes;
        request.ca_bundle = trusted.ca_file();
        return fetch_https(request);
    };
    auto body = fetch(good.url("/file"));
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(std::string(body->begin(), body->end()), "contents");
    auto redirected = fetch(redirecting.url("/to-https"));
    ASSERT_TRUE(redirected) << redirected.error();
    EXPECT_EQ(std::string(redirected->begin(), redirected->end()), "contents");

    // An address with no scheme is refused as not HTTPS, just like an http one.
    const std::pair<std::string, std::string> refused[] = {
        {stranger.url("/file"), std::string(FETCH_UNVERIFIED)},
        {misnamed.url("/file"), std::string(FETCH_UNVERIFIED)},
        {redirecting.url("/to-http"), std::string(FETCH_INSECURE_REDIRECT)},
        {"http://127.0.0.1:" + std::to_string(good.port()) + "/file", std::string(FETCH_NOT_HTTPS)},
        {"127.0.0.1/file", std::string(FETCH_NOT_HTTPS)},
        {good.url("/gone"), std::string(FETCH_HTTP_STATUS) + "410"},
    };
    for (const auto& [url, text] : refused) {
        auto result = fetch(url);
        ASSERT_FALSE(result) << url;
        EXPECT_EQ(result.error(), text) << url;
    }
    // The count of 2 comes from the direct fetch and the followed https redirect. Neither
    // plain-http request to this port reached the handler.
    EXPECT_EQ(good.hits("/file"), 2) << "a refused redirect must not reach its target";

    // The body "contents" is 8 bytes, twice the 4-byte cap, so the transfer is refused as too
    // large.
    auto too_large = fetch(good.url("/file"), 4);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error(), FETCH_TOO_LARGE);
}

TEST(UpdateFetch, AServerThatIsNotThereIsUnreachable) {
    // The server is created and destroyed in this inner scope. The port it had is left with
    // nothing listening, and a connection to it is refused.
    int port = 0;
    {
        // A port that was free a moment ago and has nobody listening now.
        TrustedAuthority trusted;
        TestServer gone(trusted.leaf(), {});
        port = gone.port();
    }
    FetchRequest request;
    request.url = "https://127.0.0.1:" + std::to_string(port) + "/latest.json";
    request.max_bytes = 1024;
    auto result = fetch_https(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), FETCH_UNREACHABLE);
}

TEST(UpdateFetch, TheTransfersComeFromTheHttpsModuleBesideTheExecutable) {
    // The build lays the module out beside this test program, as beside the shell.
    const auto& module = https_module();
    ASSERT_TRUE(module) << module.error();
    EXPECT_TRUE((*module)->is_https_url("https://127.0.0.1/latest.json"));
    EXPECT_FALSE((*module)->is_https_url("http://127.0.0.1/latest.json"));
    // The same module, loaded by its path, is the one already loaded.
    auto executable = platform::current_executable_path();
    ASSERT_TRUE(executable) << executable.error();
    // Loading the same file again by path must give the same handle, not a second copy of the
    // module.
    auto again = load_https_module(executable->parent_path() / HTTPS_MODULE_FILE);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *module);

    // What is not the module is refused with the reason, and nothing of it is called.
    const std::pair<std::string, std::string> refused[] = {
        {"/nonexistent/" + std::string(HTTPS_MODULE_FILE), "cannot open shared object file"},
        {"libcurl.so.4", "libcurl.so.4 is not the updater's HTTPS module"},
    };
    for (const auto& [path, reason] : refused) {
        auto loaded = load_https_module(path);
        ASSERT_FALSE(loaded) << path;
        EXPECT_NE(loaded.error().find(reason), std::string::npos) << loaded.error();
    }
}

// ---- the commands --------------------------------------------------------------------------

class UpdaterCommands : public ::testing::Test {
protected:
    // Members are built in declaration order: m_trusted, then m_key, then m_server. The server's
    // leaf therefore exists when this initializer reads it.
    UpdaterCommands() : m_key(SigningKey::generate()), m_server(m_trusted.leaf()) {}

    // Serves `body` as the manifest of scenario `name`.
    void serve_manifest(const std::string& name, const std::string& body) {
        // The path is the one the endpoint reaches once the plug-in fills {{target}}-{{arch}} with
        // this platform's key. That only holds if the plug-in fills them as platform_key() does.
        m_server.route("/" + name + "/" + platform_key() + "/latest.json", Route{200, body, ""});
    }
    // The endpoint of a scenario, with the placeholders left for the plug-in to fill.
    std::string endpoint(const std::string& name) const {
        return m_server.url("/" + name + "/{{target}}-{{arch}}/latest.json");
    }
    // Each application trusts only the test authority, tries the given endpoints in order, and
    // verifies downloads with the fixture's key.
    UpdaterApp app(std::vector<std::string> endpoints) const {
        return UpdaterApp(UpdaterOverrides{m_trusted.ca_file(), std::move(endpoints)}, m_key.configured());
    }
    // The target part is fixed to linux, matching the target checked in the manifest tests.
    static std::string platform_key() { return "linux-" + arch(); }
    // A manifest of `version` whose entry for this platform downloads `path` of the server.
    std::string release(std::string_view version, const std::string& path, const std::string& signature) const {
        // The download address points at this fixture's server, so download commands fetch from
        // it.
        return manifest(version, {{platform_key(), {{"url", m_server.url(path)}, {"signature", signature}}}});
    }

    // A manifest of `version` with an entry for another platform only.
    static std::string elsewhere(std::string_view version) {
        // Only a windows entry is present, so for this platform a check finds no entry.
        return manifest(version, {{"windows-x86_64", {{"url", "https://h/u"}, {"signature", "c2ln"}}}});
    }

    TrustedAuthority m_trusted;
    SigningKey m_key;
    TestServer m_server;
};

TEST_F(UpdaterCommands, CheckAnswersANewerReleaseAndNullForTheSameOrAnOlderOne) {
    // check does not verify signatures, so any signature text serves in these manifests.
    serve_manifest("newer", release("v0.3.0", "/update.bin", "c2ln"));
    serve_manifest("same", release("0.2.0", "/update.bin", "c2ln"));
    serve_manifest("older", release("0.1.0", "/update.bin", "c2ln"));
    serve_manifest("older-elsewhere", elsewhere("0.1.0"));

    // The answer normalizes the version without its "v", while rawJson keeps the manifest's own
    // text.
    auto newer = app({endpoint("newer")}).call("check");
    ASSERT_TRUE(newer.resolved) << newer.error();
    EXPECT_EQ(newer.value["version"], "0.3.0");
    EXPECT_EQ(newer.value["currentVersion"], "0.2.0");
    EXPECT_EQ(newer.value["date"], "2024-05-01T10:00:00Z");
    EXPECT_EQ(newer.value["body"], "Faster start-up");
    EXPECT_EQ(newer.value["target"], platform_key());
    EXPECT_EQ(newer.value["downloadUrl"], m_server.url("/update.bin"));
    EXPECT_EQ(newer.value["rawJson"]["version"], "v0.3.0");

    // "older-elsewhere" answers null instead of the no-entry error that the 0.3.0 manifest gets
    // below. A release that is not newer never reaches the entry lookup.
    for (const char* name : {"same", "older", "older-elsewhere"}) {
        auto none = app({endpoint(name)}).call("check");
        ASSERT_TRUE(none.resolved) << name << ": " << none.error();
        EXPECT_TRUE(none.value.is_null()) << name << ": " << none.value.dump();
    }
}

TEST_F(UpdaterCommands, CheckFailuresHaveFixedTexts) {
    serve_manifest("malformed", "{\"version\": \"0.3.0\", ");
    serve_manifest("no-entry", elsewhere("0.3.0"));
    Issued stranger_ca = issue("Stranger CA", nullptr, nullptr);
    Issued stranger_leaf = issue("127.0.0.1", &stranger_ca, "IP:127.0.0.1,DNS:localhost");
    const std::string stranger_path = "/s/" + platform_key() + "/latest.json";
    // The stranger server serves a complete manifest. The only difference from the fixture's
    // server is a certificate from an authority the application does not trust.
    TestServer stranger(stranger_leaf, {{stranger_path, Route{200, release("0.3.0", "/update.bin", "c2ln"), ""}}});

    const std::pair<std::string, std::string> cases[] = {
        {endpoint("malformed"), std::string(MANIFEST_MALFORMED) + "not JSON"},
        {endpoint("no-entry"), "The release has no update for " + platform_key()},
        {endpoint("missing"), std::string(MANIFEST_FETCH_FAILED) + std::string(FETCH_HTTP_STATUS) + "404"},
        {stranger.url("/s/{{target}}-{{arch}}/latest.json"),
         std::string(MANIFEST_FETCH_FAILED) + std::string(FETCH_UNVERIFIED)},
        {"http://127.0.0.1:" + std::to_string(m_server.port()) + "/no-entry/{{target}}-{{arch}}/latest.json",
         std::string(MANIFEST_FETCH_FAILED) + std::string(FETCH_NOT_HTTPS)},
    };
    // Each endpoint gets a fresh application, so no state from an earlier case can affect the
    // answer.
    for (const auto& [url, text] : cases) {
        auto answer = app({url}).call("check");
        EXPECT_FALSE(answer.resolved) << url;
        EXPECT_EQ(answer.error(), text) << url;
    }
    // Zero hits shows the connection was refused during the TLS handshake, before any request path
    // was sent.
    EXPECT_EQ(stranger.hits(stranger_path), 0) << "a request reached a server whose certificate is not trusted";
}

TEST_F(UpdaterCommands, CheckTriesTheEndpointsInOrder) {
    serve_manifest("newer", release("0.3.0", "/update.bin", "c2ln"));
    // The first endpoint answers 404. The check goes on to the next endpoint and answers from it.
    auto answer = app({endpoint("missing"), endpoint("newer")}).call("check");
    ASSERT_TRUE(answer.resolved) << answer.error();
    EXPECT_EQ(answer.value["version"], "0.3.0");
}

// The tampered copy differs from the signed bytes by one bit in its first byte. The "other-key"
// signature carries a fresh key's own id, so it fails on the id.
TEST_F(UpdaterCommands, DownloadVerifiesTheUpdateBeforeItAnswers) {
    const Bytes update = bytes_of("new version of the program");
    Bytes tampered = update;
    tampered[0] ^= 0x01;
    const std::string good = sign(m_key, update).encoded();
    m_server.route("/update.bin", Route{200, std::string(update.begin(), update.end()), ""});
    m_server.route("/tampered.bin", Route{200, std::string(tampered.begin(), tampered.end()), ""});
    serve_manifest("good", release("0.3.0", "/update.bin", good));
    serve_manifest("tampered", release("0.3.0", "/tampered.bin", good));
    serve_manifest("other-key", release("0.3.0", "/update.bin", sign(SigningKey::generate(), update).encoded()));
    // /gone.bin has no route, so the server answers 404 for it.
    serve_manifest("gone", release("0.3.0", "/gone.bin", good));

    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"good", std::nullopt},
        {"tampered", std::string(SIGNATURE_INVALID)},
        {"other-key", std::string(SIGNATURE_KEY_ID_MISMATCH)},
        {"gone", std::string(UPDATE_DOWNLOAD_FAILED) + std::string(FETCH_HTTP_STATUS) + "404"},
    };
    for (const auto& [name, failure] : cases) {
        auto updater = app({endpoint(name)});
        // download uses the release found by the preceding check in the same application, so each
        // case checks first.
        ASSERT_TRUE(updater.call("check").resolved) << name;
        auto downloaded = updater.call("download");
        if (!failure) {
            EXPECT_TRUE(downloaded.resolved) << name << ": " << downloaded.error();
            EXPECT_TRUE(downloaded.value.is_null()) << name;
        } else {
            EXPECT_FALSE(downloaded.resolved) << name;
            EXPECT_EQ(downloaded.error(), *failure) << name;
        }
    }
}

TEST_F(UpdaterCommands, DownloadNeedsAPendingUpdate) {
    serve_manifest("same", release("0.2.0", "/update.bin", "c2ln"));
    auto updater = app({endpoint("same")});
    // The loop runs twice: once before any check, then again after a check that answered null.
    // Neither leaves anything to download.
    for (int round = 0; round < 2; ++round) {
        auto downloaded = updater.call("download");
        EXPECT_FALSE(downloaded.resolved);
        EXPECT_EQ(downloaded.error(), UPDATE_NONE_PENDING);
        // A check that finds nothing newer leaves nothing to download either.
        ASSERT_TRUE(updater.call("check").value.is_null());
    }
}

TEST_F(UpdaterCommands, InstallingIsRefusedAfterTheDownloadIsVerified) {
    const Bytes update = bytes_of("new version of the program");
    m_server.route("/update.bin", Route{200, std::string(update.begin(), update.end()), ""});
    serve_manifest("good", release("0.3.0", "/update.bin", sign(m_key, update).encoded()));
    Signature altered = sign(m_key, update);
    altered.trusted_comment = "timestamp:1700000000\tfile:other.tar.gz";
    serve_manifest("altered", release("0.3.0", "/update.bin", altered.encoded()));

    auto updater = app({endpoint("good")});
    // install before any check is still refused as unsupported, not as having nothing pending.
    auto refused = updater.call("install");
    EXPECT_FALSE(refused.resolved);
    EXPECT_EQ(refused.error(), UPDATE_INSTALL_UNSUPPORTED);
    ASSERT_TRUE(updater.call("check").resolved);
    auto both = updater.call("download_and_install");
    EXPECT_FALSE(both.resolved);
    EXPECT_EQ(both.error(), UPDATE_INSTALL_UNSUPPORTED);
    // One hit: the bare install fetched nothing, and download_and_install fetched the update once
    // before refusing.
    EXPECT_EQ(m_server.hits("/update.bin"), 1);

    // A signature that does not verify is reported as such, not as the refusal to install.
    auto other = app({endpoint("altered")});
    ASSERT_TRUE(other.call("check").resolved);
    // The file's signature is still valid and only the global signature fails. This shows the
    // download is verified before the refusal to install.
    auto unverified = other.call("download_and_install");
    EXPECT_FALSE(unverified.resolved);
    EXPECT_EQ(unverified.error(), SIGNATURE_TRUSTED_COMMENT_INVALID);
}

}  // namespace
