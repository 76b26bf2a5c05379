// The processing sections: the pipeline of processes, its legacy file forms
// (step pipeline, flat kernel list) and the identity conditions.

#include "common/Logger.h"
#include "definition/XMLEffectDefinition.h"
#include "definition/XMLEffectDefinitionImpl.h"

#include <cstring>
#include <stdexcept>

using namespace xml_reading;

namespace {

// The comparison is case-sensitive, so "CUDA" is not a kernel element. Only parsePipelineDef
// filters with this test; the two legacy readers take any element name as the platform.
bool isKernelPlatform(const char* elementName) {
    return std::strcmp(elementName, "cuda") == 0 || std::strcmp(elementName, "metal") == 0 ||
           std::strcmp(elementName, "opencl") == 0;
}

}  // namespace

// Serves both entries: parseFromEmbeddedXML passes its <pipeline> element, parseXML its
// <pipelines> element. Processes are appended in document order.
void XMLEffectDefinition::parsePipelines(const pugi::xml_node& section) {
    Logger* log = Logger::getInstance();
    log->logMessage(LOG_INFO, "Parsing <pipeline> section (refactored structure)");
    effectExecutions = stringAttribute(section, "executions", "1");
    if (effectExecutions != "1")
        log->logMessage(LOG_INFO, "Effect executions (from <pipeline>): %s", effectExecutions.c_str());

    for (const pugi::xml_node process : section.children("process")) {
        PipelineDef pipeline;
        // A process is appended only once it has been read in full, so one that throws is not in
        // the list.
        parsePipelineDef(process, pipeline);
        pipelines.push_back(pipeline);
    }
}

void XMLEffectDefinition::parsePipelineDef(const pugi::xml_node& process, PipelineDef& pipeline) {
    Logger* log = Logger::getInstance();
    pipeline.name = stringAttribute(process, "name", "unnamed_process");
    // An absent count or initialization is stored as an empty text. The "1" and "none" in the log
    // line at the end of this method are for display and do not reach the record.
    pipeline.executions = stringAttribute(process, "executions");
    pipeline.initialization = stringAttribute(process, "initialization");

    for (const pugi::xml_node element : process.children()) {
        // children() can also yield nodes that are not elements, such as text. Elements with other
        // names are skipped without a message, so a misspelt platform simply gives no kernel.
        if (element.type() != pugi::node_element || !isKernelPlatform(element.name())) continue;
        KernelDef kernel;
        kernel.platform = element.name();
        kernel.file = stringAttribute(element, "file");
        kernel.executions = element.attribute("executions").as_int(1);
        kernel.dispatch = stringAttribute(element, "dispatch", "image");
        kernel.buffer = stringAttribute(element, "buffer");
        // Checked while loading, so a count dispatch without a buffer name stops the definition
        // here. Other dispatch words are stored as written, with or without a buffer.
        if (kernel.dispatch == "count" && kernel.buffer.empty())
            throw std::runtime_error("Kernel '" + kernel.file +
                                     "' has dispatch=\"count\" but no buffer attribute");
        if (kernel.dispatch == "image") {
            log->logMessage(LOG_DEBUG, "    Kernel: %s (platform=%s, executions=%d)", kernel.file.c_str(),
                            kernel.platform.c_str(), kernel.executions);
        } else {
            log->logMessage(LOG_DEBUG, "    Kernel: %s (platform=%s, executions=%d, dispatch=%s, buffer=%s)",
                            kernel.file.c_str(), kernel.platform.c_str(), kernel.executions,
                            kernel.dispatch.c_str(), kernel.buffer.c_str());
        }
        pipeline.kernels.push_back(kernel);
    }
    log->logMessage(LOG_INFO, "  Process '%s': %zu kernels, executions=%s, init=%s", pipeline.name.c_str(),
                    pipeline.kernels.size(), pipeline.executions.empty() ? "1" : pipeline.executions.c_str(),
                    pipeline.initialization.empty() ? "none" : pipeline.initialization.c_str());
}

// Reads the step form into pipelineSteps and leaves pipelines untouched. The flag is set before
// the loop, so a section without steps is still marked as this form.
void XMLEffectDefinition::parsePipeline(const pugi::xml_node& section) {
    hasLegacyPipeline = true;
    for (const pugi::xml_node stepElement : section.children("step")) {
        PipelineStepDef step;
        step.name = stringAttribute(stepElement, "name");
        if (step.name.empty()) throw std::runtime_error("Pipeline step must have a name attribute");
        step.executions = stepElement.attribute("executions").as_int(1);
        // A step without <kernels> gives a null node, whose children() is an empty range, so the
        // step is stored with no kernels instead of failing.
        for (const pugi::xml_node element : stepElement.child("kernels").children()) {
            if (element.type() != pugi::node_element) continue;
            StepKernelDef kernel;
            kernel.platform = element.name();
            kernel.file = stringAttribute(element, "file");
            if (kernel.file.empty()) throw std::runtime_error("Kernel must have a file attribute");
            step.kernels.push_back(kernel);
        }
        pipelineSteps.push_back(step);
    }
}

// Reads the flat form: each element is one kernel, its name is the platform, and a missing file
// throws. The records go to the effect's own list, with no step or process around them.
void XMLEffectDefinition::parseKernels(const pugi::xml_node& section) {
    for (const pugi::xml_node element : section.children()) {
        if (element.type() != pugi::node_element) continue;
        KernelDef kernel;
        kernel.platform = element.name();
        kernel.file = stringAttribute(element, "file");
        if (kernel.file.empty()) throw std::runtime_error("Kernel must have a file attribute");
        kernel.executions = element.attribute("executions").as_int(1);
        kernels.push_back(kernel);
    }
}

void XMLEffectDefinition::parseIdentityConditions(const pugi::xml_node& section) {
    for (const pugi::xml_node conditionElement : section.children("condition")) {
        const pugi::xml_node parameter = conditionElement.child("parameter");
        if (!parameter) throw std::runtime_error("Condition must have a parameter element");
        IdentityConditionDef condition;
        condition.parameter = stringAttribute(parameter, "name");
        if (condition.parameter.empty())
            throw std::runtime_error("Parameter in condition must have a name attribute");
        condition.op = stringAttribute(parameter, "operator");
        if (condition.op.empty())
            throw std::runtime_error("Parameter in condition must have an operator attribute");
        // parseParameters fills this index, so both entries read the conditions after the common
        // sections. Run earlier, this test would refuse every name.
        if (parameterIndex.find(condition.parameter) == parameterIndex.end())
            throw std::runtime_error("Referenced parameter does not exist: " + condition.parameter);
        condition.value = realAttribute(parameter, "value", 0.0);
        identityConditions.push_back(condition);
    }
}
