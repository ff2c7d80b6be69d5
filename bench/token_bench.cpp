// The admin login token: the module's own MD5 and RC2 against the same token
// built with OpenSSL's (MD5 of code and minute stamp, RC2 with 40 effective
// key bits, each 8-byte block on its own). Both must give the same bytes.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/md5.h>
#include <openssl/rc2.h>
//
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "benches.h"
#include "logintoken.h"
#include "table.h"

namespace bench {
namespace {

// Made up for the benchmark; no real identity.
constexpr const char* kName = "BNCH";
constexpr const char* kCode = "246802";
constexpr const char* kDevice = "BENCHMARK-DEVICE-01";

// One instant for both sides: the key depends on the minute, so with a running clock the two
// tokens could differ when the minute changes between the calls.
std::time_t fixedTime() {
    return 1700000000;
}

// Builds the name, a '+' and the encrypted device text in buffer. length is the capacity on entry
// and the token's size on success; when the capacity is too small, nothing is written and length
// stays as it was.
bool opensslToken(const char* name, const char* code, const char* device, uint8_t* buffer, uint32_t& length) {
    std::size_t n = strnlen(name, 32);
    std::size_t d = strnlen(device, 32);
    // Rounded up to whole 8-byte blocks: the 19 characters of kDevice give (19 + 7) / 8 * 8 = 24,
    // so the token takes 4 + 1 + 24 = 29 bytes.
    std::size_t padded = (d + 7) / 8 * 8;
    std::size_t total = n + 1 + padded;
    if (length < total) return false;
    std::memcpy(buffer, name, n);
    buffer[n] = '+';
    uint8_t* secret = buffer + n + 1;
    std::memcpy(secret, device, d);
    std::memset(secret + d, 0, padded - d);

    std::time_t when = fixedTime();
    std::tm local{};
    localtime_r(&when, &local);
    char text[96];
    std::size_t c = strnlen(code, 32);
    std::memcpy(text, code, c);
    // The stamp adds 12 digits and its count leaves out the terminating null, so with the six
    // digits of kCode 18 bytes are hashed.
    int stamp = std::snprintf(text + c, sizeof text - c, "%04d%02d%02d%02d%02d", local.tm_year + 1900,
                              local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    unsigned char key[MD5_DIGEST_LENGTH];
    MD5(reinterpret_cast<const unsigned char*>(text), c + static_cast<std::size_t>(stamp), key);
    RC2_KEY schedule;
    RC2_set_key(&schedule, sizeof key, key, 40);
    // Encrypts in place, at offsets 0, 8 and 16 for kDevice; the zero padding is encrypted with
    // the last block.
    for (std::size_t offset = 0; offset < padded; offset += 8) {
        RC2_ecb_encrypt(secret + offset, secret + offset, &schedule, RC2_ENCRYPT);
    }
    // The wipes run inside the timed call, so their cost is part of the baseline.
    OPENSSL_cleanse(&schedule, sizeof schedule);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(text, sizeof text);
    length = static_cast<uint32_t>(total);
    return true;
}

void BM_Token(benchmark::State& state) {
    zarn::dvcprx::epc_tavik::setLoginTimeSource(&fixedTime);
    uint8_t own[64];
    uint8_t theirs[64];
    uint32_t ownLength = sizeof own;
    uint32_t theirLength = sizeof theirs;
    // The lengths are compared before memcmp, so it looks only at bytes both calls produced.
    bool same = zarn::dvcprx::epc_tavik::buildLoginToken(kName, kCode, kDevice, own, ownLength) &&
                opensslToken(kName, kCode, kDevice, theirs, theirLength) && ownLength == theirLength &&
                std::memcmp(own, theirs, ownLength) == 0;
    if (!same) {
        std::fprintf(stderr, "epc-bench: the token differs from OpenSSL's\n");
        std::abort();
    }
    const int rounds = smoke() ? 1 : 20000;
    std::vector<double> project;
    std::vector<double> baseline;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i) {
            // Set anew each round, because the call replaces the capacity with the token's size.
            uint32_t length = sizeof own;
            benchmark::DoNotOptimize(
                zarn::dvcprx::epc_tavik::buildLoginToken(kName, kCode, kDevice, own, length));
            benchmark::ClobberMemory();
        }
        auto middle = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i) {
            uint32_t length = sizeof theirs;
            benchmark::DoNotOptimize(opensslToken(kName, kCode, kDevice, theirs, length));
            benchmark::ClobberMemory();
        }
        auto end = std::chrono::steady_clock::now();
        project.push_back(std::chrono::duration<double, std::nano>(middle - start).count() / rounds);
        baseline.push_back(std::chrono::duration<double, std::nano>(end - middle).count() / rounds);
    }
    std::sort(project.begin(), project.end());
    std::sort(baseline.begin(), baseline.end());
    zarn::dvcprx::epc_tavik::setLoginTimeSource(nullptr);
    // The median, which one disturbed sample barely moves: nine samples give index 4, a single one
    // index 0.
    state.counters["project_ns"] = project[project.size() / 2];
    state.counters["openssl_ns"] = baseline[baseline.size() / 2];
    report("token", project[project.size() / 2], baseline[baseline.size() / 2]);
}

}  // namespace

// The fixed iteration count keeps the library from calling BM_Token repeatedly to find one.
void registerTokenBenchmarks() {
    benchmark::RegisterBenchmark("LoginToken", BM_Token)->Iterations(iterations(9));
}

}  // namespace bench
