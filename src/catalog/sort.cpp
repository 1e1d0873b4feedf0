#include "catalog/catalog.h"

namespace zivo {

// The sort orders come with the key loop; until then the table keeps the
// order of the directory.
void sort_entries() {}

}  // namespace zivo
