#pragma once

#include <map>
#include <string>

#include "definition/XMLEffectDefinition.h"
#include "ofxsImageEffect.h"
#include "ofxsParam.h"

// Turns the definition's parameters, UI groups and pages into the descriptors
// that the host asks for at describe-in-context. Two layouts:
//
// - legacy single page: createParameters, then organizeUI with the same page
//   map; every definition parameter is created, one page "Main" holds one
//   group "_grp_<name>" per UI group;
// - paged: createAndOrganizeWithPages alone; pages, groups and parameters are
//   created in the order the pages reference them (unreferenced parameters are
//   not created) and every page is padded with disabled columns to a whole
//   number of host tabs, with empty overflow pages for its further tabs.
//
// No state: describe-in-context makes a local object, calls it and drops it,
// on the host's describe thread. Descriptors belong to the descriptor set;
// the only pointers kept beyond a call are the pages stored in the caller's
// page map.
//
// Failures: the layout operations catch every std::exception and return
// false. A define that the host refuses, or a definition key that is already
// taken by a parameter of the framework or of another kind, is an exception
// inside the creators (never a null descriptor used), so it ends in the
// layout's false result and its log line.
class XMLParameterManager {
  public:
    using PageMap = std::map<std::string, OFX::PageParamDescriptor*>;

    XMLParameterManager() = default;

    // Legacy layout, first half: defines the page "Main" when the map is
    // empty, then every definition parameter of a supported type, in
    // definition order, without parent or page.
    bool createParameters(const XMLEffectDefinition& definition, OFX::ImageEffectDescriptor& descriptor,
                          PageMap& pages);

    // Legacy layout, second half: one group per UI group on the map's first
    // page (a new "Main" when the map is empty), its referenced parameters
    // parented to it.
    bool organizeUI(const XMLEffectDefinition& definition, OFX::ImageEffectDescriptor& descriptor,
                    PageMap& pages);

    // Paged layout: creates pages, groups, parameters, padding columns and
    // overflow pages in one pass over the definition's pages.
    bool createAndOrganizeWithPages(const XMLEffectDefinition& definition,
                                    OFX::ImageEffectDescriptor& descriptor, PageMap& pages);

    // An earlier form of the paged layout for parameters that already exist
    // and pages already in the map; no caller in the plug-in.
    bool organizeUIWithPages(const XMLEffectDefinition& definition, OFX::ImageEffectDescriptor& descriptor,
                             PageMap& pages);

    // Creates the definition parameter of that key by its type; logs and
    // creates nothing for an unsupported type. Throws std::out_of_range for a
    // key the definition lacks and whatever the creators throw.
    void createSingleParam(const std::string& paramName, const XMLEffectDefinition& definition,
                           OFX::ImageEffectDescriptor& descriptor);

    // One creator per supported type. Each returns the new descriptor, never
    // null: a refused or colliding define throws std::runtime_error (a host
    // refusal may also surface as the support library's own exception).
    using ParameterDef = XMLEffectDefinition::ParameterDef;
    OFX::DoubleParamDescriptor* createDoubleParam(const ParameterDef& param,
                                                  OFX::ImageEffectDescriptor& desc);
    OFX::IntParamDescriptor* createIntParam(const ParameterDef& param, OFX::ImageEffectDescriptor& desc);
    OFX::BooleanParamDescriptor* createBooleanParam(const ParameterDef& param,
                                                    OFX::ImageEffectDescriptor& desc);
    OFX::ChoiceParamDescriptor* createChoiceParam(const ParameterDef& param,
                                                  OFX::ImageEffectDescriptor& desc);
    OFX::RGBParamDescriptor* createColorParam(const ParameterDef& param, OFX::ImageEffectDescriptor& desc);
    OFX::Double2DParamDescriptor* createVec2Param(const ParameterDef& param,
                                                  OFX::ImageEffectDescriptor& desc);
    OFX::Double3DParamDescriptor* createVec3Param(const ParameterDef& param,
                                                  OFX::ImageEffectDescriptor& desc);
    OFX::RGBAParamDescriptor* createColorRGBAParam(const ParameterDef& param,
                                                   OFX::ImageEffectDescriptor& desc);
    OFX::StringParamDescriptor* createStringParam(const ParameterDef& param,
                                                  OFX::ImageEffectDescriptor& desc);
    OFX::StringParamDescriptor* createFilePathParam(const ParameterDef& param,
                                                    OFX::ImageEffectDescriptor& desc);
    OFX::PushButtonParamDescriptor* createPushButtonParam(const ParameterDef& param,
                                                          OFX::ImageEffectDescriptor& desc);
    // Throws (OFX::Exception::HostInadequate) on a host without the
    // parametric parameter suite.
    OFX::ParametricParamDescriptor* createCurveParam(const ParameterDef& param,
                                                     OFX::ImageEffectDescriptor& desc);

    // definePageParam of the name, labelled with the name; throws when the
    // host refuses it or the name is taken by a parameter of another kind.
    OFX::PageParamDescriptor* createPage(const std::string& pageName, OFX::ImageEffectDescriptor& desc);

    // Sets the hint, with " (width-dependent)", " (height-dependent)" or
    // " (dimension-dependent)" appended for the dependencies "width",
    // "height" and "xy". The parameter's values are not touched.
    void applyResolutionDependency(OFX::ParamDescriptor& param, const std::string& resDependent,
                                   const std::string& hint);
};
