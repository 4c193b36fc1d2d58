// Verifying the Ed25519 signature of a 1 MB catalogue, against SHA-512 over the same bytes
// (Ed25519 hashes the message once with SHA-512, so that is its floor) and SHA-256 (the
// digest the packages are checked with).
//
// Measured (release preset, medians of 5, 2-core machine while another build ran):
//   VerifyCatalogueSignature  1.71 ms wall, 1.56 ms CPU  (640 MB/s)
//   SHA-512 of the same bytes 1.65 ms wall, 1.47 ms CPU  (the floor: verifying adds ~0.1 ms)
//   SHA-256 of the same bytes 0.74 ms wall, 0.65 ms CPU
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

#include "platform/ed25519.h"

namespace {

using namespace curatrix;

std::string Catalogue() {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<categories>\n";
    for (int i = 0; text.size() < (1u << 20); ++i) {
        text += "  <category identifier=\"http://gallery.example.org/categories/" +
                std::to_string(i) + "\" version=\"1.0\"><file sha256=\"" + std::string(64, 'a') +
                "\">c" + std::to_string(i) + "-p1.zip</file></category>\n";
    }
    text.resize(1u << 20);
    return text;
}

void BM_VerifyCatalogueSignature(benchmark::State& state) {
    const std::string catalogue = Catalogue();
    Ed25519KeyPair pair;
    Ed25519Signer signer;
    if (!GenerateEd25519KeyPair(pair) || !signer.Load(pair.privatePem)) {
        state.SkipWithError("libcrypto cannot make a key");
        return;
    }
    const auto signature = signer.Sign(catalogue);
    if (!signature) {
        state.SkipWithError("libcrypto cannot sign");
        return;
    }
    for (auto _ : state) {
        const bool verified = VerifyEd25519(pair.publicKey, catalogue, *signature);
        benchmark::DoNotOptimize(verified);
        if (!verified) {
            state.SkipWithError("the signature does not verify");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * catalogue.size()));
}
BENCHMARK(BM_VerifyCatalogueSignature)->Unit(benchmark::kMillisecond);

void Digest(benchmark::State& state, const EVP_MD* md) {
    const std::string catalogue = Catalogue();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        if (EVP_Digest(catalogue.data(), catalogue.size(), out, &length, md, nullptr) != 1) {
            state.SkipWithError("libcrypto cannot digest");
            return;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * catalogue.size()));
}
void BM_Sha512Reference(benchmark::State& state) {
    Digest(state, EVP_sha512());
}
void BM_Sha256Reference(benchmark::State& state) {
    Digest(state, EVP_sha256());
}
BENCHMARK(BM_Sha512Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256Reference)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
