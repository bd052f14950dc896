// A plain mutation loop over one fuzz target, for builds without libFuzzer
// (g++ with AddressSanitizer and UndefinedBehaviorSanitizer): inputs are
// made from the target's seeds by random edits, each is run through the
// target, and an input that runs over 2 seconds of processor time or crashes
// is written to the findings folder as crash_FORMAT.input or
// hang_FORMAT.input (FORMAT the target's), so targets sharing a folder keep
// each other's findings, and a clean run leaves an earlier finding alone.
//
//   fuzz_FORMAT [--seconds N] [--runs N] [--seed N] [--findings DIR]
//               [--write-seeds DIR] [FILE ...]
//
// FILEs are added to the generated seeds (for instance a finding, to run it
// again). Prints one summary line; exit status 0 when nothing was found.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "fuzz_target.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr double hang_seconds = 2.0;
constexpr std::size_t max_corpus = 256;

// What a signal handler needs to save the input that crashed: set before
// each run, read only from the handler (async-signal-safe calls only).
struct crash_record {
    int fd = -1;
    // The run's own scratch file, renamed to the finding's name on a crash.
    char scratch[4096] = {};
    char finding[4096] = {};
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};
crash_record* current_crash_record = nullptr;

extern "C" void save_crashing_input(int signal)
{
    if (current_crash_record && current_crash_record->fd >= 0 && current_crash_record->data) {
        if (::ftruncate(current_crash_record->fd, 0) == 0) {
            [[maybe_unused]] const ssize_t written =
                ::pwrite(current_crash_record->fd, current_crash_record->data, current_crash_record->size, 0);
        }
        ::rename(current_crash_record->scratch, current_crash_record->finding);
        const char note[] = "FINDING: crash; input saved in the findings folder as ";
        [[maybe_unused]] const ssize_t shown = ::write(2, note, sizeof note - 1);
        [[maybe_unused]] const ssize_t named =
            ::write(2, current_crash_record->finding, std::strlen(current_crash_record->finding));
        [[maybe_unused]] const ssize_t ended = ::write(2, "\n", 1);
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// One random edit of `input`.
void mutate(std::string& input, const std::vector<std::string>& corpus, std::mt19937_64& random)
{
    auto below = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random() % n); };
    // Headers hold the fields that matter most: half the edits fall in the first 64 bytes.
    auto position = [&] { return random() % 2 ? below(std::min<std::size_t>(input.size(), 64)) : below(input.size()); };
    static const std::uint32_t interesting[] = {0, 1, 2, 0x7f, 0x80, 0xff, 0x100, 0x7fff, 0x8000, 0xffff,
                                                0x10000, 0x7fffffff, 0x80000000u, 0xffffffffu};
    switch (random() % 8) {
    case 0:  // flip a bit
        if (!input.empty())
            input[position()] ^= static_cast<char>(1u << (random() % 8));
        break;
    case 1:  // set a byte
        if (!input.empty())
            input[position()] = static_cast<char>(random() % 3 ? random() : interesting[below(6)]);
        break;
    case 2: {  // an interesting 16- or 32-bit value, either byte order
        const std::uint32_t v = interesting[below(std::size(interesting))];
        const std::size_t width = random() % 2 ? 2 : 4;
        const bool big = random() % 2;
        const std::size_t at = position();
        for (std::size_t i = 0; i < width && at + i < input.size(); ++i)
            input[at + i] = static_cast<char>(v >> (8 * (big ? width - 1 - i : i)));
        break;
    }
    case 3: {  // delete a piece
        const std::size_t at = below(input.size());
        input.erase(at, 1 + below(std::min<std::size_t>(input.size() - at, 256)));
        break;
    }
    case 4: {  // repeat a piece
        if (input.empty())
            break;
        const std::size_t at = below(input.size());
        const std::string piece = input.substr(at, 1 + below(256));
        input.insert(below(input.size() + 1), piece);
        break;
    }
    case 5:  // cut the end
        input.resize(below(input.size() + 1));
        break;
    case 6: {  // splice with another input
        const std::string& other = corpus[below(corpus.size())];
        const std::size_t from = below(other.size());
        input = input.substr(0, below(input.size() + 1)) + other.substr(from);
        break;
    }
    default:  // random bytes
        for (std::size_t i = 0, n = 1 + below(16); i < n && !input.empty(); ++i)
            input[below(input.size())] = static_cast<char>(random());
        break;
    }
    if (input.size() > velmar_fuzz_max_input)
        input.resize(velmar_fuzz_max_input);
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 60;
    unsigned long long runs = 0;  // 0: no limit
    unsigned long long seed = 1;
    std::string findings = ".";
    std::vector<std::string> corpus;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--seconds")
            seconds = std::stod(value());
        else if (arg == "--runs")
            runs = std::stoull(value());
        else if (arg == "--seed")
            seed = std::stoull(value());
        else if (arg == "--findings")
            findings = value();
        else if (arg == "--write-seeds") {
            const std::string dir = value();
            const auto seeds = velmar::fuzz::seeds_for(velmar_fuzz_format);
            for (std::size_t k = 0; k < seeds.size(); ++k)
                write_file(dir + "/seed" + std::to_string(k), seeds[k]);
            return 0;
        } else
            corpus.push_back(read_file(arg));
    }
    for (auto& s : velmar::fuzz::seeds_for(velmar_fuzz_format))
        corpus.push_back(std::move(s));
    const std::size_t seed_count = corpus.size();

    crash_record record;
    const std::string format = velmar_fuzz_format;
    const std::string scratch = findings + "/.crash_" + format + "." + std::to_string(::getpid());
    const std::string crash_name = findings + "/crash_" + format + ".input";
    const std::string hang_name = findings + "/hang_" + format + ".input";
    if (scratch.size() >= sizeof record.scratch || crash_name.size() >= sizeof record.finding) {
        std::fprintf(stderr, "the findings folder's name is too long\n");
        return 2;
    }
    std::strcpy(record.scratch, scratch.c_str());
    std::strcpy(record.finding, crash_name.c_str());
    record.fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    current_crash_record = &record;
    for (const int s : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        ::signal(s, save_crashing_input);

    // The watchdog: an input running over hang_seconds of the decoding
    // thread's processor time (so a busy machine does not make a hang) is
    // saved and ends the run.
    clockid_t decoding_clock;
    if (::pthread_getcpuclockid(::pthread_self(), &decoding_clock) != 0)
        return 2;
    auto decoding_ns = [&] {
        timespec t{};
        ::clock_gettime(decoding_clock, &t);
        return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
    };
    std::atomic<long long> started_ns{-1};
    std::atomic<bool> done{false};
    std::string current;
    std::thread watchdog([&] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const long long start = started_ns;
            if (start >= 0 && (decoding_ns() - start) * 1e-9 > hang_seconds) {
                write_file(hang_name, std::string(record.data ? reinterpret_cast<const char*>(record.data) : "", record.size));
                ::unlink(scratch.c_str());
                std::fprintf(stderr, "FINDING: an input ran over %.0f s; saved as %s\n", hang_seconds,
                             hang_name.c_str());
                std::_Exit(1);
            }
        }
    });

    std::mt19937_64 random(seed);
    const auto begin = clock_type::now();
    unsigned long long count = 0, decoded = 0;
    double slowest = 0;
    auto run = [&](const std::string& input) {
        record.data = reinterpret_cast<const std::uint8_t*>(input.data());
        record.size = input.size();
        const long long start = decoding_ns();
        started_ns = start;
        const bool ok = velmar_fuzz_run(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        started_ns = -1;
        slowest = std::max(slowest, (decoding_ns() - start) * 1e-9);
        ++count;
        return ok;
    };
    for (std::size_t k = 0; k < seed_count; ++k)
        decoded += run(corpus[k]);
    while ((runs == 0 || count < runs) &&
           std::chrono::duration<double>(clock_type::now() - begin).count() < seconds) {
        current = corpus[random() % corpus.size()];
        for (unsigned edits = 1 + random() % 4; edits > 0; --edits)
            mutate(current, corpus, random);
        if (run(current)) {
            ++decoded;
            // A new input that decodes is a good start for more edits.
            if (corpus.size() < max_corpus)
                corpus.push_back(current);
            else
                corpus[seed_count + random() % (max_corpus - seed_count)] = current;
        }
    }
    done = true;
    watchdog.join();
    ::close(record.fd);
    ::unlink(scratch.c_str());
    std::printf("%s: %llu inputs in %.0f s, %llu decoded, %llu refused, 0 crashes, 0 hangs over %.0f s, slowest %.3f s of processor time\n",
                velmar_fuzz_format, count,
                std::chrono::duration<double>(clock_type::now() - begin).count(), decoded,
                count - decoded, hang_seconds, slowest);
    return 0;
}
