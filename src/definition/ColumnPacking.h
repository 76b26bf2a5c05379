#pragma once

#include "definition/XMLEffectDefinition.h"

#include <string>
#include <vector>

// How parameters are packed into the columns and pages of the paged layout:
// a column holds at most kRowsPerColumn rows, a page (a host tab) at most
// kColumnsPerPage columns, and a parameter takes the rows of its type's
// traits (two for vec2 and choice, one for the others).
// Shared by the default page synthesis of the definition and the parameter
// manager's page layout, so both count columns alike.
namespace ColumnPacking {

inline constexpr int kRowsPerColumn = 5;
inline constexpr int kColumnsPerPage = 6;

// Rows that the referenced parameter takes; 1 when the definition has no such key.
int rowWeight(const XMLEffectDefinition& definition, const std::string& paramName);

// Columns needed by a list of row weights filled in order: 0 for an empty
// list; a weight that does not fit in the current column opens the next one.
int columnsForWeights(const std::vector<int>& weights);

// Columns of a UI group: the weights of its columns' references, column by
// column, then of its direct references, packed as one list (the group's own
// column split is not used); 1 for a group without references.
int groupColumns(const XMLEffectDefinition& definition, const XMLEffectDefinition::UIGroupDef& group);

// Columns of the block of top-level references; 0 when there are none.
int topLevelColumns(const XMLEffectDefinition& definition);

}  // namespace ColumnPacking
