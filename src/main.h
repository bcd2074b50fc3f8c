// Run control: which list is read, where each download goes, what the
// user sees and when the run stops.

#ifndef LISTGET_MAIN_H_
#define LISTGET_MAIN_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "report.h"

/// The process's current folder (`work_path`). Throws Failure when it
/// can't be determined, for instance because it has been removed.
std::string current_folder();

/// The list file's path (`input`): the first of `arguments` (those after
/// the program's name) as it stands, even when empty; without arguments,
/// the first name in `work_path`, in the folder's own listing order, that
/// ends in "txt". Then `others`, when given, receives the other names
/// there that end in "txt", in the same order. Throws Failure when the
/// folder can't be listed or no name there qualifies.
std::string choose_list_file(const std::vector<std::string>& arguments,
                             const std::string& work_path,
                             std::vector<std::string>* others = nullptr);

/// The destination folder (`save_path`): `input` with every ".txt" taken
/// out, wherever it stands.
std::string destination_folder(std::string_view input);

/// Makes `save_path` with its missing parents when nothing exists there
/// (the test follows symbolic links). Throws Failure when it can't.
void ensure_folder(const std::string& save_path);

/// The destination file (`downname`): `save_path`, "/", and what follows
/// the last "/" of `urlStr` (all of it when it has none).
std::string destination_path(std::string_view save_path,
                             std::string_view urlStr);

/// Fetches every entry of the list at `input`, in file order, and hands
/// each to `report` as it starts, once it is ready for wget, and once it
/// has ended: the report writes the line before and after each download
/// and keeps what did not complete. Returns after the last line; failures
/// of listget's own steps pass through as Failure, with `report` told of
/// the entries up to and including the one on which the run ended.
void run_batch(const std::string& input, Report& report);

#endif  // LISTGET_MAIN_H_
