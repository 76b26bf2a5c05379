/*
 * Redirects six global suite pointers to the fake host around each test, so support layer calls
 * made by the test body land in the fake. SetUp stores the old pointers before overwriting them
 * and TearDown writes them back, which lets a test set one to null without affecting the next. A
 * derived fixture that overrides SetUp has to call this one first.
 */
#ifndef TESTS_OFX_PARAM_TEST_FIXTURE_H
#define TESTS_OFX_PARAM_TEST_FIXTURE_H

// Installs the fake host's suites into the support layer for one test and
// restores the previous pointers afterwards.

#include <gtest/gtest.h>

#include "ParamFakeHost.h"
#include "ofxsCore.h"

class FakeHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_.prop = OFX::Private::gPropSuite;
        saved_.param = OFX::Private::gParamSuite;
        saved_.parametric = OFX::Private::gParametricParameterSuite;
        saved_.interact = OFX::Private::gInteractSuite;
        saved_.draw = OFX::Private::gDrawSuite;
        saved_.effect = OFX::Private::gEffectSuite;
        OFX::Private::gEffectSuite = &fakehost::effectSuite;
        OFX::Private::gPropSuite = &fakehost::propertySuite;
        OFX::Private::gParamSuite = &fakehost::parameterSuite;
        OFX::Private::gParametricParameterSuite = &fakehost::parametricSuite;
        OFX::Private::gInteractSuite = &fakehost::interactSuite;
        OFX::Private::gDrawSuite = &fakehost::drawSuite;
        // The log is reached through a function and outlives a single test, so entries from an
        // earlier test are dropped here.
        fakehost::drawLog().clear();
    }
    void TearDown() override {
        OFX::Private::gPropSuite = saved_.prop;
        OFX::Private::gParamSuite = saved_.param;
        OFX::Private::gParametricParameterSuite = saved_.parametric;
        OFX::Private::gInteractSuite = saved_.interact;
        OFX::Private::gDrawSuite = saved_.draw;
        OFX::Private::gEffectSuite = saved_.effect;
    }

    /** The host-side record of a defined parameter. */
    fakehost::Param& hostParam(const std::string& name) { return hostSet.params.at(name); }

    // Built anew with each test's fixture object, so definitions and settings do not carry over.
    fakehost::ParamSet hostSet;

  private:
    struct Saved {
        OfxPropertySuiteV1* prop;
        OfxParameterSuiteV1* param;
        OfxParametricParameterSuiteV1* parametric;
        OfxInteractSuiteV1* interact;
        const OfxDrawSuiteV1* draw;
        OfxImageEffectSuiteV1* effect;
    } saved_{};
};

#endif  // TESTS_OFX_PARAM_TEST_FIXTURE_H
