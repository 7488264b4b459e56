// Writing an area's file table back as a listing: the area's own
// listing in the format of BBSTYPE, and an extra listing in the format of
// another board (EXTRAAREAFILETYPE). Every rewrite is atomic: a failure leaves
// the old listing in place.
#pragma once

#include <cstdint>
#include <string>

#include "config/settings.h"
#include "filebase/listing.h"
#include "model/filearea.h"

namespace pellox {

// Rewrites the area's own listing from its table ("Updating listfile...").
// Called by the area walk when updating is not skipped and the listing was
// changed. true when the listing now shows the table (rewritten, or its bytes
// were already these); false when it stays as it was (it could not be
// written, or another program changed it during the run).
[[nodiscard]] bool update_listing(const AreaContext& ctx, const FileTable& table);

// Writes the area's extra listing ("Creating special listfile..."). Called by
// the maintenance walk when extra_listing_type() is set.
void write_extra_listing(const AreaContext& ctx, const FileTable& table);

// The board whose format extra listings take: EXTRAAREAFILETYPE; 0 for none.
uint16_t extra_listing_type();

// Name of the area's extra listing in the format of board; empty when that
// board gets none (WC3X).
std::string extra_listing_name(const FileArea& area, uint16_t board);

// Writes the area's file table as a listing in style into name: for the
// style's board a WME record listing, nothing for WC3X, a text listing
// otherwise. own marks the area's own listing (the only one that is backed up
// as "filesbbs.bak"); the area of ctx feeds the template's macros.
// true when name shows the table (as update_listing).
bool write_listing(const AreaContext& ctx, const FileTable& table, const std::string& name, const ListingStyle& style,
                   bool own);

}  // namespace pellox
