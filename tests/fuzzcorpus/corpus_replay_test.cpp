// Replays one fuzz target's seed corpus through the target's own entry, so
// that every build (gcc included) keeps the seeds and any crash found and
// committed there passing. The build names the target: CORPUS_NAME,
// CORPUS_HEADER, CORPUS_ENTRY and CORPUS_DIR.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include CORPUS_HEADER

namespace {

#define EPC_CORPUS_SUITE_(name) name##Corpus
#define EPC_CORPUS_SUITE(name) EPC_CORPUS_SUITE_(name)

TEST(EPC_CORPUS_SUITE(CORPUS_NAME), EverySeedKeepsTheTargetsChecks) {
    std::vector<std::filesystem::path> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(CORPUS_DIR)) {
        if (entry.is_regular_file()) seeds.push_back(entry.path());
    }
    std::sort(seeds.begin(), seeds.end());
    ASSERT_FALSE(seeds.empty()) << "no seeds in " << CORPUS_DIR;
    for (const auto& seed : seeds) {
        std::ifstream in(seed, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string why;
        EXPECT_TRUE(CORPUS_ENTRY(bytes.data(), bytes.size(), &why)) << seed.filename() << '\n' << why;
    }
}

}  // namespace
