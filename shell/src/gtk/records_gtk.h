#pragma once

// The shell's records in the program's data folder (kept_files.h), shared by
// every window. A record is read once per run, on first use; a record that
// can't be used is set aside and the next window tells the user. Changes are
// written half a second after the first one (a burst of zoom steps is one
// write), and at once when the event loop ends. A change that could not be
// written is tried again with the next change and at the end, and the user
// is told in a notice; while another program holds the data folder's lock,
// the records are read as they are and changes wait (tried every second),
// so that start-up and the event loop never wait for the lock.
//
// A new record: a file name, what it holds in the user's words, and which
// entries of its JSON object are usable:
//
//     KeptRecord& record = kept_record(app, "example.json", "examples", usable_example);
//     record.entries();                      // read
//     record_set(record, key, value);        // write (null: remove)

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/kept_files.h"

namespace shell {

class AppHandle;

using KeptRecord = Record;

// The record `name` of this run (read on first use).
KeptRecord& kept_record(AppHandle& app, const char* name, std::string_view what, Record::Usable usable);

// Changes one entry; the write follows shortly.
void record_set(KeptRecord& record, const std::string& key, nlohmann::json value);

// Writes every record's pending changes now (the event loop has ended).
void flush_records();

}  // namespace shell
