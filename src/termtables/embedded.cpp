/*
 * Exposes the linked-in term tables as raw bytes and as a TermTables loaded once, which points
 * into those bytes instead of copying the categories.
 */
#include "doriziveze/common/embed.h"
#include "strutil/log.h"
#include "termtables/term_tables.h"

DZ_EMBEDDED(velmorandi_term_tables)

namespace termtables {

std::string_view EmbeddedTermTableBytes() { return velmorandi_term_tables_view(); }

const TermTables& EmbeddedTermTables() {
  static const TermTables t = [] {
    auto loaded = LoadTermTables(velmorandi_term_tables_view());
    if (!loaded) strutil::Fatalf("{}", loaded.error().message());
    return std::move(loaded.value());
  }();
  return t;
}

}  // namespace termtables
