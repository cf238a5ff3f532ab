/*
 * Tests the debug helpers from base/debug.h: size formatting, the bit and array printers, path
 * trimming, bit-vector moving and random filling, the CPU clock and the terminal spinner. Printer
 * output is captured either through printed, which runs a printer on a string stream, or by
 * reading a temporary FILE back with contentsOf, and is compared with exact strings. The FILE
 * overloads are checked against the stream overloads rather than against literals. Bit-vector
 * results are compared with a plain per-bit oracle on random inputs from fixed seeds. The spinner
 * tests save and restore the process-wide dumbTerminal flag and spinnerCounter so that later tests
 * see them unchanged.
 */
#include "base/debug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <sstream>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace
{
    // Flushes and rewinds, then reads byte by byte to EOF, so the result is everything written so
    // far; the FILE must also be readable, as std::tmpfile's update-mode files are.
    std::string contentsOf(FILE* file)
    {
        std::fflush(file);
        std::rewind(file);
        std::string text;
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
            text.push_back(static_cast<char>(c));
        }
        return text;
    }

    // Lets each printer call be a single expression in a table of cases.
    template <class Print>
    std::string printed(Print print)
    {
        std::ostringstream os;
        print(os);
        return os.str();
    }

    size_t setBits(const std::vector<uint32_t>& words)
    {
        size_t count = 0;
        for (uint32_t word : words) {
            // Compiler builtin; used to confirm that random_bits set exactly the requested number
            // of bits.
            count += __builtin_popcount(word);
        }
        return count;
    }
}

TEST(PrintSize, ShortForms)
{
    struct Case
    {
        uint64_t bytes;
        const char* expected;
    };
    // Taken together, the rows keep a unit while the whole count in it is below 1000 and then
    // round to tenths: 999*1024+1023 bytes is 999 kB and 1023/1024, so it prints 1000.0kB, while
    // 1024*1024-1 is 1023 kB, so it moves up to MB and rounds to 1.0MB.
    const Case cases[] = {
        {0, "0B"},
        {999, "999B"},
        {1000, "1.0kB"},  // the remainder 1000 rounds up to a whole unit
        {1024, "1.0kB"},
        {1500, "1.5kB"},
        {2047, "2.0kB"},  // regression: was written as 1.10kB
        {2048, "2.0kB"},
        {10 * 1024 + 512, "10.5kB"},
        {999 * 1024, "999.0kB"},
        {999 * 1024 + 1023, "1000.0kB"},
        {1024 * 1024 - 1, "1.0MB"},
        {16777216, "16.0MB"},
        {3u * 1024 * 1024 * 1024 + 512u * 1024 * 1024, "3.5GB"},
        {4294967295u, "4.0GB"},
        {uint64_t(5) << 40, "5.0TB"},
        {uint64_t(1) << 50, "1024.0TB"},  // no unit beyond TB
    };
    for (const Case& c : cases) {
        EXPECT_EQ(printed([&](std::ostream& os) { print_size(os, c.bytes); }), c.expected) << c.bytes;
    }

    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // The FILE overload hands back the FILE it was given, so calls can be chained.
    EXPECT_EQ(print_size(file, 2047), file);
    EXPECT_EQ(contentsOf(file), "2.0kB");
    std::fclose(file);
}

TEST(DebugPrinters, ExactTexts)
{
    const uint32_t a[] = {0x5u, 0x80000001u};
    const uint32_t b[] = {0x4u, 0x80000001u};
    const int32_t ints[] = {3, -1, 7};
    const int32_t other[] = {3, 2, 7};
    const double doubles[] = {0.5, -2, 1e20};
    const uint32_t matrix[] = {0x1e5u};  // 3x3: bits 0, 2, 5, 6, 7, 8

    struct Case
    {
        std::string text;
        std::string expected;
    };
    // Bits print lowest first, so 0x80000005 gives 1, 0, 1, then 28 zeros, then bit 31. A star
    // follows each differing bit or value: 0x5 and 0x6 differ in bits 0 and 1. print_bit_set
    // numbers bits across words, so bit 31 of word 1 is 63, and the count in parentheses is the
    // word count passed in, not the number of set bits. The matrix is row-major, bit r*n+c.
    const Case cases[] = {
        {printed([&](std::ostream& os) { print_bits(os, 0x80000005u); }), "101" + std::string(28, '0') + "1"},
        {printed([&](std::ostream& os) { print_bits_diff(os, 0x5u, 0x6u); }), "1*0*1" + std::string(29, '0')},
        {printed([&](std::ostream& os) { print_words_bits(os, a, 2); }),
         "101" + std::string(29, '0') + " 1" + std::string(30, '0') + "1"},
        {printed([&](std::ostream& os) { print_words_bits(os, a, 0); }), ""},
        {printed([&](std::ostream& os) { print_words_bits_diff(os, a, b, 2); }),
         "1*01" + std::string(29, '0') + " 1" + std::string(30, '0') + "1\n" + "0*01" + std::string(29, '0')
             + " 1" + std::string(30, '0') + "1\n"},
        {printed([&](std::ostream& os) { print_words_bits_diff(os, a, b, 0); }), ""},
        {printed([&](std::ostream& os) { print_bit_matrix(os, matrix, 3); }), "1 0 1 \n0 0 1 \n1 1 1 \n"},
        {printed([&](std::ostream& os) { print_bit_set(os, a, 2); }), "(2){ 0 2 32 63 }"},
        {printed([&](std::ostream& os) { print_bit_set(os, a, 0); }), "(0){ }"},
        {printed([&](std::ostream& os) { print_ints(os, ints, 3); }), "(3)[ 3 -1 7 ]"},
        {printed([&](std::ostream& os) { print_ints(os, ints, 0); }), "(0)[ ]"},
        {printed([&](std::ostream& os) { print_ints_diff(os, ints, other, 3); }),
         "[ 3 -1* 7 ]\n[ 3 2* 7 ]\n"},
        {printed([&](std::ostream& os) { print_doubles(os, doubles, 3); }), "(3)[ 0.5 -2 1e+20 ]"},
    };
    // The case index in the message identifies the failing row.
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        EXPECT_EQ(cases[k].text, cases[k].expected) << "case " << k;
    }
}

TEST(DebugPrinters, FileFormsWriteTheStreamText)
{
    const uint32_t words[] = {0x11u, 0x2u};
    const int32_t ints[] = {1, 2};
    const int32_t other[] = {1, 3};
    const double doubles[] = {1.25};

    // Each printer runs once on the FILE and once on a string stream with the same arguments, so
    // one comparison of the whole output catches any difference between the two overloads.
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    print_bits(file, 0x1u);
    print_bits_diff(file, 0x1u, 0x0u);
    print_words_bits(file, words, 2);
    print_words_bits_diff(file, words, words, 1);
    print_bit_matrix(file, words, 2);
    print_bit_set(file, words, 2);
    print_ints(file, ints, 2);
    print_ints_diff(file, ints, other, 2);
    print_doubles(file, doubles, 1);

    std::ostringstream os;
    print_bits(os, 0x1u);
    print_bits_diff(os, 0x1u, 0x0u);
    print_words_bits(os, words, 2);
    print_words_bits_diff(os, words, words, 1);
    print_bit_matrix(os, words, 2);
    print_bit_set(os, words, 2);
    print_ints(os, ints, 2);
    print_ints_diff(os, ints, other, 2);
    print_doubles(os, doubles, 1);
    EXPECT_EQ(contentsOf(file), os.str());
    std::fclose(file);
}

TEST(PathTail, Components)
{
    struct Case
    {
        const char* path;
        const char* prefix;
        const char* expected;
    };
    // From these rows: a matching component is extended back by one more component, or to the
    // start of the path where none precedes it. Without a match, the last directory and the file
    // name remain.
    const Case cases[] = {
        {"/a/b/c/d.c", "c", "b/c/d.c"}, {"/a/b/c/d.c", "z", "c/d.c"},   {"", "c", ""}, {"d.c", "d", "d.c"},
        {"c/d.c", "c", "c/d.c"},    // the component starts the path: not extended
        {"/c/d.c", "c", "/c/d.c"},  // extended back to the path's start
        {"/d.c", "", "/d.c"},           {"a/bc/d.c", "bc", "a/bc/d.c"},
    };
    for (const Case& c : cases) {
        const char* tail = path_tail(c.path, c.prefix);
        EXPECT_STREQ(tail, c.expected) << c.path << " " << c.prefix;
        // The tail always points into the given string, never at a copy, so it stays valid only as
        // long as the path does.
        EXPECT_TRUE(tail >= c.path && tail <= c.path + std::strlen(c.path));
    }
}

namespace
{
    // Plain per-bit form of move_bits_below.
    std::vector<uint32_t> movedBelowOracle(std::vector<uint32_t> words, size_t k)
    {
        // Clears each set bit at or above k, then fills that many clear bits just below k, going
        // downward. Bits that would land below position 0 are dropped.
        size_t bits = words.size() * 32;
        // When k's word lies past the end, the vector is left as it is.
        if (k / 32 >= words.size()) {
            return words;
        }
        auto get = [&](size_t p) { return (words[p / 32] >> (p % 32)) & 1; };
        size_t moved = 0;
        for (size_t p = k; p < bits; ++p) {
            if (get(p)) {
                ++moved;
                words[p / 32] &= ~(1u << (p % 32));
            }
        }
        // The p-- > 0 form visits k-1 down to 0 without wrapping the unsigned index.
        for (size_t p = k; p-- > 0 && moved > 0;) {
            if (!get(p)) {
                words[p / 32] |= 1u << (p % 32);
                --moved;
            }
        }
        return words;
    }
}

TEST(BitVector, MoveBitsBelowAgreesWithPlainLoop)
{
    std::vector<uint32_t> words = {0, 0x2100u};  // bits 40 and 45
    // Traced: bits 40 and 45 are both at or above 40, so they go to the first clear bits below it,
    // 39 and 38. Those are bits 7 and 6 of word 1, which makes 0xc0.
    move_bits_below(words.data(), 2, 40);
    EXPECT_EQ(words, (std::vector<uint32_t>{0, 0xc0u}));  // bits 38 and 39

    std::mt19937 random(17);
    for (int round = 0; round < 2000; ++round) {
        size_t n = 1 + random() % 4;
        std::vector<uint32_t> vector(n);
        for (uint32_t& word : vector) {
            // Dense, sparse and full words all occur.
            uint32_t kind = random() % 4;
            // Kinds: all zero, all ones, uniform, and the AND of three draws, which leaves about
            // one bit in eight set.
            word = kind == 0 ? 0u : kind == 1 ? ~0u : kind == 2 ? random() : (random() & random() & random());
        }
        // k runs up to 32n+39, so some rounds put k beyond the vector and exercise the unchanged
        // case.
        size_t k = random() % (32 * n + 40);
        std::vector<uint32_t> actual = vector;
        move_bits_below(actual.data(), n, k);
        EXPECT_EQ(actual, movedBelowOracle(vector, k)) << "n=" << n << " k=" << k;
    }
}

TEST(BitVector, RandomBitsSetsExactlyTheRequestedCount)
{
    std::srand(5);
    struct Case
    {
        size_t words;
        size_t bits;
        uint32_t mask;
    };
    // The words start as 0xdeadbeef, so the exact count also shows that every word is rewritten.
    // The rows with 0 bits and a nonzero mask expect no bits at all, so the mask never adds bits
    // beyond the count.
    const Case cases[] = {
        {1, 0, ~0u},          {3, 0, 0x0fu}, {1, 1, 0},  {1, 31, 0}, {1, 32, 0},     {2, 33, 0},
        {4, 17, 0x000000ffu}, {4, 100, 0},   {2, 64, 0}, {2, 65, 0}, {3, 500, 0x1u}, {5, 3, 0xffff0000u},
    };
    for (const Case& c : cases) {
        for (int round = 0; round < 50; ++round) {
            std::vector<uint32_t> words(c.words, 0xdeadbeefu);
            random_bits(words.data(), c.words, c.bits, c.mask);
            EXPECT_EQ(setBits(words), std::min(c.bits, 32 * c.words))
                << c.words << " words, " << c.bits << " bits";
        }
    }
    // The mask's bits survive in the first word when it alone has room for them.
    std::vector<uint32_t> words(2);
    random_bits(words.data(), 2, 40, 0x3u);
    EXPECT_EQ(words[0] & 0x3u, 0x3u);

    std::vector<uint32_t> full(3);
    // Asking for more bits than there is room for fills every word.
    random_bits(full.data(), 3, 1000, 0);
    EXPECT_EQ(full, (std::vector<uint32_t>(3, ~0u)));
}

TEST(BitVector, RandomWordsStayInRandRange)
{
    std::srand(9);
    // The ~0u start means any word left unwritten would fail the bound.
    std::vector<uint32_t> words(64, ~0u);
    random_words(words.data(), words.size());
    for (uint32_t word : words) {
        EXPECT_LE(word, static_cast<uint32_t>(RAND_MAX));
    }
}

TEST(CpuTime, CountsSeconds)
{
    // The kernel's per-process CPU clock is the truth; spinning on it rather
    // than on wall time keeps the test exact on a machine too busy to give
    // this process much of its time.
    auto processSeconds = [] {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        // tv_nsec is scaled by 1e-9 so the result is in seconds, the same unit as cpu_time.
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    };
    const double start = cpu_time();
    const double truthStart = processSeconds();
    // volatile keeps the compiler from removing the busy loop.
    volatile uint64_t sink = 0;
    // Spins for 0.2 seconds of CPU time, large enough against the 0.05 tolerance to catch a wrong
    // scale.
    while (processSeconds() - truthStart < 0.2) {
        for (int k = 0; k < 1000; ++k) {
            sink = sink + k;
        }
    }
    const double spent = cpu_time() - start;
    const double truth = processSeconds() - truthStart;
    // Seconds, not ticks of another rate: within the clock's coarse steps.
    EXPECT_NEAR(truth, spent, 0.05);
}

TEST(Spinner, SilentOnFilesThatAreNotTerminals)
{
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    bool dumb = dumbTerminal();
    // Forcing the flag off means that only the not-a-terminal rule can keep the spinner silent.
    dumbTerminal() = false;
    uint32_t before = spinnerCounter();
    spinner_step(file);
    spinner_step(file);
    EXPECT_EQ(spinnerCounter(), before);
    EXPECT_EQ(contentsOf(file), "");
    std::fclose(file);
    dumbTerminal() = dumb;
}

TEST(Spinner, CyclesOnATerminal)
{
    // A pseudo-terminal pair gives the spinner a real terminal to write to, and the master end can
    // read back what was written.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        GTEST_SKIP() << "no pseudo-terminal available";
    }
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios settings;
    ASSERT_EQ(tcgetattr(slave, &settings), 0);
    // Raw mode turns off output processing, so backspaces reach the master byte for byte.
    cfmakeraw(&settings);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &settings), 0);
    FILE* terminal = fdopen(slave, "w");
    ASSERT_NE(terminal, nullptr);

    auto drain = [master] {
        std::string text;
        char chunk[64];
        // Non-blocking reads end the loop once the pending output is consumed instead of waiting
        // for more.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        for (ssize_t got; (got = read(master, chunk, sizeof chunk)) > 0;) {
            text.append(chunk, static_cast<size_t>(got));
        }
        return text;
    };

    bool dumb = dumbTerminal();
    uint32_t saved = spinnerCounter();
    // On a dumb terminal the spinner neither counts nor, by the later drain, writes anything.
    dumbTerminal() = true;
    spinner_step(terminal);
    EXPECT_EQ(spinnerCounter(), saved);

    dumbTerminal() = false;
    spinnerCounter() = 0;
    for (int step = 0; step < 5; ++step) {
        spinner_step(terminal);
    }
    EXPECT_EQ(spinnerCounter(), 5u);
    EXPECT_EQ(drain(), "|\b/\b-\b\\\b|\b");

    dumbTerminal() = dumb;
    spinnerCounter() = saved;
    std::fclose(terminal);
    close(master);
}
