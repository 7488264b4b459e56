// The announced files list in memory: one compact record per file, found by
// bisection, and the end-of-run merge of the run's records into it.
#include <algorithm>
#include <bit>
#include <cstring>

#include "announce/oldfiles.h"
#include "model/journal.h"

namespace pellox {

namespace {

// Names compare in unsigned byte order: as big-endian words, 8 bytes and 4.
uint64_t word8(const char* p) {
  // On a little-endian host the bytes are swapped so the first is most significant; comparing the
  // integers then matches an unsigned byte-by-byte comparison.
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
}
uint32_t word4(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return std::endian::native == std::endian::little ? __builtin_bswap32(v) : v;
}
// Compares the first 8 (the base name) or all 12 characters.
int compare_names(const char* a, const char* b, size_t width) {
  // Both names need 12 readable bytes, or 8 when width is 8; the first unequal word decides.
  const uint64_t x = word8(a), y = word8(b);
  if (x != y) return x < y ? -1 : 1;
  if (width <= 8) return 0;
  const uint32_t u = word4(a + 8), v = word4(b + 8);
  return u == v ? 0 : (u < v ? -1 : 1);
}

// The 12-character order that main_ and extra_ are sorted by, which every equal_range, upper_bound
// and merge here relies on.
bool name_less(const ListRecord& a, const ListRecord& b) { return compare_names(a.name, b.name, 12) < 0; }

// A record of the fixed-width name (cut or filled with blanks to 12).
ListRecord make_record(std::string_view fixed, uint16_t flags, unsigned area) {
  // Blank filling makes every name exactly 12 bytes; seen starts as the listed flags, so that find
  // adds the run's bits on top of them.
  ListRecord rec{};
  std::memset(rec.name, ' ', sizeof rec.name);
  std::memcpy(rec.name, fixed.data(), std::min(fixed.size(), sizeof rec.name));
  rec.area = static_cast<uint16_t>(area & 0xFFFFu);
  rec.flags = static_cast<uint8_t>(flags & 0xFF);
  rec.seen = rec.flags;
  return rec;
}

// The records of [first, last) (sorted) whose name is that of key.
std::pair<ListRecord*, ListRecord*> named(ListRecord* first, ListRecord* last, const ListRecord& key) {
  // Needs [first, last) sorted by name_less; an absent name gives an empty range.
  return std::equal_range(first, last, key, name_less);
}

}  // namespace

// Assigning a default table drops every record and interned text; strict_ is set afterwards
// because that assignment resets it too.
void OldFilesTable::reset(bool strict) {
  *this = OldFilesTable{};
  strict_ = strict;
}

// Each distinct text gets one number. An empty text gets 0, and so does a new text once 0x10000
// texts are held.
uint16_t OldFilesTable::intern(std::string_view posted) {
  if (posted.empty()) return 0;
  auto it = key_numbers_.find(posted);
  if (it != key_numbers_.end()) return it->second;
  if (keys_.size() > 0xFFFF) return 0;
  const auto number = static_cast<uint16_t>(keys_.size());
  keys_.emplace_back(posted);
  key_numbers_.emplace(std::string(posted), number);
  return number;
}

void OldFilesTable::append(std::string_view fixed, uint16_t flags, std::string_view posted, unsigned area,
                           bool visible) {
  // Loads one line of the stored list: the record counts as listed and, when asked, as visible.
  ListRecord rec = make_record(fixed, flags, area);
  rec.posted = intern(posted);
  rec.state = static_cast<uint8_t>(ListRecord::kListed | (visible ? ListRecord::kVisible : 0));
  // A list written by the run has one line per name, in order. A name that
  // repeats (a list edited by hand) keeps the line the rewrite would write:
  // the one of the highest area, of those the last.
  if (!main_.empty() && main_.back().fixed() == rec.fixed()) {
    if (rec.area >= main_.back().area) main_.back() = rec;
    return;
  }
  main_.push_back(rec);
}

// stable_sort keeps file order among equal names, so the loop below keeps the same line that
// append would.
void OldFilesTable::sort() {
  // The list as written is in order already; only one edited by hand is sorted.
  if (!std::is_sorted(main_.begin(), main_.end(), name_less)) std::stable_sort(main_.begin(), main_.end(), name_less);
  // Of the lines of one name the one the rewrite would write stays (see append).
  size_t kept = 0;
  for (size_t i = 0; i < main_.size();) {
    // Areas 2, 7, 7 keep the third record; kept never passes i, so no unread record is
    // overwritten.
    size_t best = i, end = i + 1;
    for (; end < main_.size() && main_[end].fixed() == main_[i].fixed(); ++end)
      if (main_[end].area >= main_[best].area) best = end;
    main_[kept++] = main_[best];
    i = end;
  }
  main_.resize(kept);
  // Every record in the sorted part of extra_ counts as visible.
  visible_ = static_cast<size_t>(std::count_if(main_.begin(), main_.end(), [](const ListRecord& r) {
               return (r.state & ListRecord::kVisible) != 0;
             })) +
             extra_sorted_;
}

// In non-strict mode several records may match. A list sorted on 12 bytes is also sorted on its
// first 8, so the narrower lower_bound stays valid. main_ is searched first, and unsettled records
// pushed by record are not searched.
const ListRecord* OldFilesTable::lookup(std::string_view name) const {
  char key[12];
  upper_fixed_name_into(name, key);
  // The normal scan mode compares the base name alone.
  const size_t width = strict_ ? 12 : 8;
  auto first_visible = [&](const ListRecord* first, const ListRecord* last) -> const ListRecord* {
    const ListRecord* it = std::lower_bound(first, last, key, [width](const ListRecord& r, const char* k) {
      return compare_names(r.name, k, width) < 0;
    });
    for (; it != last && compare_names(it->name, key, width) == 0; ++it)
      if (it->state & ListRecord::kVisible) return it;
    return nullptr;
  };
  if (const ListRecord* rec = first_visible(main_.data(), main_.data() + main_.size())) return rec;
  return first_visible(extra_.data(), extra_.data() + extra_sorted_);
}

// Returns the combined seen bits; 0 when no visible record has the name.
uint16_t OldFilesTable::find(std::string_view name, uint16_t flags) {
  ListRecord* rec = lookup(name);
  if (!rec) return 0;
  rec->seen = static_cast<uint8_t>(rec->seen | (flags & 0xFF));
  return rec->seen;
}

std::string OldFilesTable::posted(std::string_view name) const {
  const ListRecord* rec = lookup(name);
  return rec ? keys_[rec->posted] : std::string();
}

// A record announced in this run is left alone. The new text is interned rather than edited, so
// records that share the old number keep their text.
void OldFilesTable::add_posted(std::string_view name, std::string_view key) {
  ListRecord* rec = lookup(name);
  if (!rec || (rec->seen & OLD_ANNOUNCED)) return;
  std::string posted = keys_[rec->posted];
  posted_add(posted, key);
  rec->posted = intern(posted);
}

// Inserted after equal names inside the sorted part of extra_, which keeps that part sorted; the
// record is visible but not listed.
size_t OldFilesTable::add(std::string_view name, uint16_t flags) {
  ListRecord rec = make_record(upper_fixed_name(name), flags, 0);
  rec.state = ListRecord::kVisible;
  extra_.insert(std::upper_bound(extra_.begin(), extra_.begin() + static_cast<ptrdiff_t>(extra_sorted_), rec, name_less),
                rec);
  ++extra_sorted_;
  return ++visible_;
}

// Records whose stored flags hold OLD_ANNOUNCED keep their text; a name with no listed record gets
// a new one, made from posted plus key.
void OldFilesTable::note_posted(std::string_view fixed, unsigned area, uint16_t flags, std::string_view posted,
                                std::string_view key) {
  bool listed = false;
  for_each_named(fixed, [&](ListRecord& rec) {
    if (!(rec.state & ListRecord::kListed)) return;
    listed = true;
    if (rec.flags & OLD_ANNOUNCED) return;
    std::string keys = keys_[rec.posted];
    posted_add(keys, key);
    rec.posted = intern(keys);
  });
  if (listed) return;
  ListRecord rec = make_record(fixed, static_cast<uint16_t>(flags & ~OLD_ANNOUNCED), area);
  std::string keys(posted);
  posted_add(keys, key);
  rec.posted = intern(keys);
  insert_listed(rec);
}

// Records of another nonzero area are skipped, so the bits can land in a new record of this area.
void OldFilesTable::note_flags(std::string_view fixed, unsigned area, uint16_t flags) {
  const uint8_t bits = static_cast<uint8_t>(flags & 0xFF);
  bool listed = false;
  for_each_named(fixed, [&](ListRecord& rec) {
    if (!(rec.state & ListRecord::kListed) || (rec.area != 0 && rec.area != area)) return;
    listed = true;
    rec.flags |= bits;
    rec.seen |= bits;
  });
  if (!listed) insert_listed(make_record(fixed, static_cast<uint16_t>(flags & ~OLD_ANNOUNCED), area));
}

void OldFilesTable::insert_listed(ListRecord rec) {
  rec.state = ListRecord::kVisible | ListRecord::kListed;
  extra_.insert(std::upper_bound(extra_.begin(), extra_.begin() + static_cast<ptrdiff_t>(extra_sorted_), rec, name_less),
                rec);
  ++extra_sorted_;
  ++visible_;
}

// Includes unsettled records of extra_; number 0 is skipped, and the set removes duplicate keys.
std::vector<std::string> OldFilesTable::pending_keys() const {
  std::vector<bool> pending(keys_.size(), false);
  for (const std::vector<ListRecord>* records : {&main_, &extra_})
    for (const ListRecord& rec : *records)
      if ((rec.state & ListRecord::kVisible) && !(rec.seen & OLD_ANNOUNCED)) pending[rec.posted] = true;
  std::set<std::string> keys;
  for (size_t i = 1; i < keys_.size(); ++i)
    if (pending[i])
      for (std::string& key : posted_keys(keys_[i])) keys.insert(std::move(key));
  return {keys.begin(), keys.end()};
}

// Until this runs the table is empty, so record claims only area-0 records and written keeps every
// listed record of a nonzero area.
void OldFilesTable::start_rewrite(const std::set<unsigned>& read_areas) {
  read_areas_.assign(0x10000, false);
  for (unsigned area : read_areas)
    if (area <= 0xFFFF) read_areas_[area] = true;
}

// Listed records of area 0, or of an area read in this run, are dropped when they were not
// recorded again.
bool OldFilesTable::written(const ListRecord& rec) const {
  if (rec.state & ListRecord::kRecorded) return true;
  const bool read = rec.area < read_areas_.size() && read_areas_[rec.area];
  return (rec.state & ListRecord::kListed) && rec.area != 0 && !read;
}

void OldFilesTable::record(std::string_view fixed, unsigned area, uint16_t flags, std::string_view posted) {
  const ListRecord key = make_record(fixed, flags, area);
  // The loaded record of the name, unless its area kept it (not read in
  // this run) or the run has recorded the name already.
  auto claim = [&](ListRecord* first, ListRecord* last) -> ListRecord* {
    auto [from, to] = named(first, last, key);
    for (ListRecord* it = from; it != to; ++it) {
      if (it->state & ListRecord::kRecorded) continue;
      if (it->area == 0 || (it->area < read_areas_.size() && read_areas_[it->area])) return it;
    }
    return nullptr;
  };
  // When no record can be claimed, the new one is pushed past the sorted part and stays out of
  // lookups and claims until settle_records.
  ListRecord* slot = claim(main_.data(), main_.data() + main_.size());
  if (!slot) slot = claim(extra_.data(), extra_.data() + extra_sorted_);
  if (!slot) {
    extra_.push_back(key);
    slot = &extra_.back();
  }
  slot->area = key.area;
  slot->flags = key.flags;
  slot->posted = intern(posted);
  slot->state = static_cast<uint8_t>(slot->state | ListRecord::kRecorded);
}

// Must run before for_each_name, which walks only the sorted part.
void OldFilesTable::settle_records() {
  std::stable_sort(extra_.begin(), extra_.end(), name_less);
  extra_sorted_ = extra_.size();
}

void OldFilesTable::for_each_named(std::string_view fixed, const std::function<void(ListRecord&)>& fn) {
  const ListRecord key = make_record(fixed, 0, 0);
  for (std::vector<ListRecord>* records : {&main_, &extra_}) {
    const size_t sorted = records == &main_ ? main_.size() : extra_sorted_;
    auto [from, to] = named(records->data(), records->data() + sorted, key);
    for (ListRecord* it = from; it != to; ++it) fn(*it);
  }
}

void OldFilesTable::for_each_name(const std::function<bool(const NameRecords&)>& fn) {
  NameRecords group;
  size_t i = 0, j = 0;
  while (i < main_.size() || j < extra_sorted_) {
    // main_ is taken when extra_ is used up or its name is not smaller; both loops then consume
    // that name's records, so each name is handled once.
    const bool from_main = j >= extra_sorted_ || (i < main_.size() && !name_less(extra_[j], main_[i]));
    const std::string_view name = from_main ? main_[i].fixed() : extra_[j].fixed();
    group.clear();
    for (; i < main_.size() && main_[i].fixed() == name; ++i)
      if (written(main_[i])) group.push_back(&main_[i]);
    for (; j < extra_sorted_ && extra_[j].fixed() == name; ++j)
      if (written(extra_[j])) group.push_back(&extra_[j]);
    if (group.empty()) continue;
    // Ties keep main_ before extra_: a main record of area 3 and an extra record of area 1 give
    // the extra record first.
    if (group.size() > 1)
      std::stable_sort(group.begin(), group.end(), [](const ListRecord* a, const ListRecord* b) { return a->area < b->area; });
    if (!fn(group)) return;
  }
}

}  // namespace pellox
