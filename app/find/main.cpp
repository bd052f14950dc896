// velmar-find: the window's face detection over many images, several at
// once, without a window, written as one XML image dataset (or CSV).
#include <cstdio>
#include <string>
#include <vector>

#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "app/version.h"
#include "find_run.h"
#include "options.h"
#include "progress.h"

int main(int argc, char** argv)
{
    using namespace velmar::find;
    const std::string program = "velmar-find";
    parse_result parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    // Help and version are looked at before the error, because parsing can stop at a bad value
    // after --help was already taken: "--help --jobs x" still prints the help.
    if (parsed.opts.help) {
        std::fputs(usage_text(program).c_str(), stdout);
        return all_processed;
    }
    if (parsed.opts.version) {
        std::printf("%s %s\n", program.c_str(), VELMAR_VERSION);
        return all_processed;
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s: %s\n%s", program.c_str(),
                     escape_control_bytes(parsed.error).c_str(),
                     usage_text(program).c_str());
        return usage_or_setup_error;
    }

    if (parsed.opts.merge)
        return run_merge(parsed.opts, STDOUT_FILENO, stderr);
    // If the link cannot be read, read_symlink returns an empty path, for which
    // default_models_folder() falls back to ".". Merging has returned by now and needs no models
    // folder.
    if (parsed.opts.models_dir.empty()) {
        std::error_code error;
        parsed.opts.models_dir =
            default_models_folder(std::filesystem::read_symlink("/proc/self/exe", error).string());
    }

    // -q wins over the terminal test, which looks at standard error, where progress goes, so
    // redirecting standard output does not change the style.
    const progress_style style = parsed.opts.quiet         ? progress_style::quiet
                                 : ::isatty(STDERR_FILENO) ? progress_style::terminal
                                                           : progress_style::lines;
    return run_find(parsed.opts, STDOUT_FILENO, style, stderr);
}
