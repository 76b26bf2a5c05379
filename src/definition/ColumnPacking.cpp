/*
 * Turns lists of parameter references into row weights and counts the columns those weights fill.
 * The group and top-level counters both gather weights through appendWeights and hand them to
 * columnsForWeights, so one packing rule serves both.
 */
#include "definition/ColumnPacking.h"

#include <stdexcept>

namespace ColumnPacking {

int rowWeight(const XMLEffectDefinition& definition, const std::string& paramName) {
    try {
        return parameterTypeTraits(definition.getParameter(paramName).type).rowWeight;
    } catch (const std::out_of_range&) {
        // getParameter throws for an unknown key; a dangling reference still takes one row instead
        // of failing the layout.
        return 1;
    }
}

int columnsForWeights(const std::vector<int>& weights) {
    if (weights.empty()) return 0;
    int columns = 1;
    int usedRows = 0;
    for (int weight : weights) {
        if (usedRows + weight <= kRowsPerColumn) {
            usedRows += weight;
        } else {
            // Earlier columns are not revisited, so order matters: weights 2, 2, 2 use 4 rows,
            // then 4 + 2 exceeds 5 and the third opens column two with 2 rows used.
            ++columns;
            usedRows = weight;
        }
    }
    return columns;
}

namespace {

void appendWeights(const XMLEffectDefinition& definition,
                   const std::vector<XMLEffectDefinition::UIParameterDef>& references,
                   std::vector<int>& weights) {
    for (const XMLEffectDefinition::UIParameterDef& reference : references)
        weights.push_back(rowWeight(definition, reference.name));
}

}  // namespace

int groupColumns(const XMLEffectDefinition& definition, const XMLEffectDefinition::UIGroupDef& group) {
    std::vector<int> weights;
    for (const XMLEffectDefinition::UIColumnDef& column : group.columns)
        appendWeights(definition, column.parameters, weights);
    appendWeights(definition, group.parameters, weights);
    return weights.empty() ? 1 : columnsForWeights(weights);
}

int topLevelColumns(const XMLEffectDefinition& definition) {
    std::vector<int> weights;
    appendWeights(definition, definition.getUITopLevelParams(), weights);
    return columnsForWeights(weights);
}

}  // namespace ColumnPacking
