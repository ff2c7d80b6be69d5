// Replays the engine message factory's fuzz corpus through the fuzz target's
// own entry, so that every build (gcc included) keeps the seeds and any crash
// found and committed there passing.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "messagefactoryfuzz.h"

namespace {

TEST(MessageFactoryCorpus, EverySeedKeepsTheFactorysPromises) {
    std::vector<std::filesystem::path> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(MESSAGEFACTORY_CORPUS_DIR)) {
        if (entry.is_regular_file()) seeds.push_back(entry.path());
    }
    std::sort(seeds.begin(), seeds.end());
    ASSERT_FALSE(seeds.empty()) << "no seeds in " << MESSAGEFACTORY_CORPUS_DIR;
    for (const auto& seed : seeds) {
        std::ifstream in(seed, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string why;
        EXPECT_TRUE(zarn::dvcprx::epc_tavik::fuzz::runMessageFactoryInput(bytes.data(), bytes.size(), &why))
            << seed.filename() << '\n'
            << why;
    }
}

}  // namespace
