/*
 * Holds the one default record, filled from the member initializers alone.
 */
#include "proptree/tree_config.h"

namespace ww {

const TreeConfig& TreeConfig::defaultConfig() {
  static const TreeConfig config;
  return config;
}

}  // namespace ww
