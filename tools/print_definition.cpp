// Prints a summary of the effect definition that the build embeds: the
// effect's name, its inputs, its parameters and the processes of its pipeline
// with their kernels. Exits with 1 when the definition does not parse.

#include "definition/EmbeddedDefinition.h"
#include "definition/XMLEffectDefinition.h"

#include <cstdio>

namespace {

// Writes one line for a parameter: name and type word first, then a default read from the field
// that its type uses (defaultValue, boolDefault, stringDefault, defaultShape or components). The
// line stays open through the switch, so a case adds text with a leading space and no newline.
void printParameter(const XMLEffectDefinition::ParameterDef& param) {
    std::printf("  %s (%s)", param.name.c_str(), param.typeWord.c_str());
    switch (param.type) {
        case ParameterType::Double:
        case ParameterType::Int:
        case ParameterType::Float:
        case ParameterType::Choice:
            std::printf(" default %g", param.defaultValue);
            // The range test comes before the cast because converting a negative or NaN double to
            // size_t is undefined, and an index past the end would read outside options. The cast
            // truncates: with three options, 2.7 picks the label at index 2, while 3 prints the
            // number alone.
            if (param.type == ParameterType::Choice && param.defaultValue >= 0 &&
                param.defaultValue < static_cast<double>(param.options.size()))
                std::printf(" \"%s\"",
                            param.options[static_cast<std::size_t>(param.defaultValue)].label.c_str());
            break;
        case ParameterType::Bool:
            std::printf(" default %s", param.boolDefault ? "true" : "false");
            break;
        case ParameterType::String:
        case ParameterType::FilePath:
            std::printf(" default \"%s\"", param.stringDefault.c_str());
            break;
        case ParameterType::Curve:
            std::printf(" default %s", param.defaultShape.c_str());
            break;
        case ParameterType::Color:
        case ParameterType::ColorRGBA:
        case ParameterType::Vec2:
        case ParameterType::Vec3:
        case ParameterType::Vec4:
        case ParameterType::PushButton:
        case ParameterType::Unsupported:
            // Without components the line ends after the type word, with no "default" at all.
            if (param.components.empty()) break;
            std::printf(" default");
            // The first component follows a space and later ones a comma, as in " default x=0,
            // y=1". This declaration has no braces of its own, so a case label added below it
            // would jump past the initialization and not compile.
            const char* separator = " ";
            for (const XMLEffectDefinition::ParameterComponentDef& component : param.components) {
                std::printf("%s%s=%g", separator, component.name.c_str(), component.defaultValue);
                separator = ", ";
            }
            break;
    }
    std::printf("\n");
}

}  // namespace

int main() {
    XMLEffectDefinition definition;
    // Parsing fills the definition that the getters below read, so it has to come first. On
    // failure nothing has gone to standard output yet.
    if (!definition.parseFromEmbeddedXML(EMBEDDED_XML)) {
        std::fprintf(stderr,
                     "print_definition: the embedded effect definition does not parse (see the log)\n");
        return 1;
    }

    std::printf("Effect: %s\n", definition.getName().c_str());
    std::printf("Category: %s\n", definition.getCategory().c_str());
    std::printf("Context: %s\n", definition.getContext().c_str());

    std::printf("Inputs:\n");
    for (const XMLEffectDefinition::InputDef& input : definition.getInputs())
        std::printf("  %s (%s, no input: %s)\n", input.name.c_str(), input.optional ? "optional" : "required",
                    input.noInputMode.c_str());

    std::printf("Parameters:\n");
    for (const XMLEffectDefinition::ParameterDef& param : definition.getParameters()) printParameter(param);

    std::printf("Processes (effect executions %s):\n", definition.getEffectExecutions().c_str());
    for (const XMLEffectDefinition::PipelineDef& process : definition.getPipelines()) {
        // A process's executions are text, printed as written, with "1" standing in when empty; a
        // kernel's are an integer.
        std::printf("  %s (executions %s)\n", process.name.c_str(),
                    process.executions.empty() ? "1" : process.executions.c_str());
        for (const XMLEffectDefinition::KernelDef& kernel : process.kernels)
            std::printf("    %s: %s x%d\n", kernel.platform.c_str(), kernel.file.c_str(), kernel.executions);
    }
    return 0;
}
