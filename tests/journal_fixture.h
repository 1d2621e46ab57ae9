// Journals as a killed run leaves them, planted on a memory_disk.
#ifndef OM_UNDO_TESTS_JOURNAL_FIXTURE_H
#define OM_UNDO_TESTS_JOURNAL_FIXTURE_H

#include <string>
#include <utility>
#include <vector>

#include "journal.h"
#include "memory_disk.h"

/// The identity memory_disk gives the file `path`.
inline file_id id_of(memory_disk& d, const std::string& path) {
  return {d.volume_of(path), d.names.at(path)->index};
}

/// The marker of a run that handed `log` over (the file now named `handed`,
/// virus.old unless a test says otherwise) and was killed, with the copies
/// it had noted (by path: each noted with the identity of the file named
/// second).
inline void plant_handed(memory_disk& d, const std::string& log = "action.log",
                         const std::string& handed = kBackupName,
                         const std::vector<std::pair<std::string, std::string>>& copies = {}) {
  journal_state s;
  s.phase = journal_state::HANDED;
  s.log_name = log;
  s.identified = true;
  s.handed = id_of(d, handed);
  s.handed_size = d.bytes(handed).size();
  s.read_known = true;
  s.read = content_of(d.bytes(handed));
  for (const auto& copy : copies) s.copies.emplace_back(copy.first, id_of(d, copy.second));
  d.put(kMarkerName, journal_text(s));
}

#endif
