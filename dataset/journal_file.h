#ifndef VELMAR_DATASET_JOURNAL_FILE_H
#define VELMAR_DATASET_JOURNAL_FILE_H

#include <cstdio>
#include <string>

// The journal of an output: the file a run writes its output into as it
// goes, renamed over the output when the run ends. It stays when the run
// fails or a signal ends it, holding every record written so far, so that
// a later run can take them up (--update).
namespace velmar {

class journal_file {
public:
    // Opens `path` (never through a symbolic link, a regular file only),
    // locks it against other writers and empties it; it gets the mode of
    // the file at `output` when there is one, else a new file's.
    //   throws: std::runtime_error "cannot write SHOWN: ..." saying why: a
    //           link or something other than a regular file in the
    //           journal's place, another run writing it (locked), a folder
    //           that is not writable.
    journal_file(const std::string& path, const std::string& output, const std::string& shown);
    // ensures: the journal stays, with what was written to it.
    ~journal_file();
    journal_file(const journal_file&) = delete;
    journal_file& operator=(const journal_file&) = delete;

    // ensures: text reaches the journal at once (one write(2), no buffer);
    //          a write that fails is cut off again, so that the journal ends
    //          where the last whole write ended.
    //   throws: std::runtime_error "cannot write to SHOWN: REASON".
    void write(const std::string& text);

    // Writes the journal to disk and renames it over the output, still
    // locked until it is the output.
    //   throws: std::runtime_error with the reason when a step fails.
    void commit();

private:
    std::string path_;
    std::string output_;
    std::string shown_;
    std::FILE* file_ = nullptr;
    long long written_ = 0;
};

}  // namespace velmar

#endif
