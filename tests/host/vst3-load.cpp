// vst3-load: a plain VST3 host (the SDK's interfaces, no JUCE) that loads a
// bundle's module the way a host does and runs one block through it: dlopen,
// GetPluginFactory, the first audio effect class, initialize with a host
// context, stereo buses, setupProcessing, setActive, setProcessing, process.
//
//   vst3-load BUNDLE.vst3
//
// Prints the class name and the output peak; exit 0 when a block of a sine
// came out finite and not silent, 1 otherwise.
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsthostapplication.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace Steinberg
{
namespace Vst
{
// Defines the interface IDs these three interfaces need in this program, so their `::iid` members
// can be passed to createInstance and queryInterface below.
DEF_CLASS_IID (IComponent)
DEF_CLASS_IID (IAudioProcessor)
DEF_CLASS_IID (IHostApplication)
} // namespace Vst
} // namespace Steinberg

using namespace Steinberg;

namespace
{
// The host context a plug-in asks for its host's name; nothing else is offered.
class Host final : public Vst::IHostApplication
{
public:
    // Copies the terminating null as well (the loop runs to `i <= strlen`), so the plug-in gets
    // "vst3-load" as ten UTF-16 units, well inside the 128-unit buffer.
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char* text = "vst3-load";
        for (size_t i = 0; i <= std::strlen (text); ++i)
            name[i] = static_cast<Vst::TChar> (text[i]);
        return kResultOk;
    }
    // Refuses every request and nulls `obj`, so a plug-in that asks the host for objects gets
    // nothing.
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kNotImplemented;
    }
    // Answers only FUnknown and IHostApplication, handing out this same object; any other IID gets
    // a null pointer and kNoInterface.
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, Vst::IHostApplication::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // Reference counts are not kept and nothing is ever deleted: the host object lives on main's
    // stack.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// Prints the reason and returns 1, so main can return the result directly as its exit status.
int fail (const std::string& what)
{
    std::fprintf (stderr, "vst3-load: %s\n", what.c_str());
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
        return fail ("usage: vst3-load BUNDLE.vst3");

    std::string bundle = argv[1];
    // For "/x/Foo.vst3" the name becomes "Foo" and the module
    // "/x/Foo.vst3/Contents/x86_64-linux/Foo.so". Without a slash the whole argument is kept;
    // without ".vst3" the whole name is kept.
    std::string name = bundle.substr (bundle.find_last_of ('/') + 1);
    name = name.substr (0, name.rfind (".vst3"));
    const std::string module = bundle + "/Contents/x86_64-linux/" + name + ".so";

    void* handle = dlopen (module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return fail (std::string ("dlopen: ") + dlerror());

    using ModuleEntry = bool (*) (void*);
    using GetFactory = IPluginFactory* (*) ();
    // ModuleEntry gets the dlopen handle and must return true before the factory may be asked for
    // anything.
    if (auto entry = reinterpret_cast<ModuleEntry> (dlsym (handle, "ModuleEntry")); entry == nullptr || ! entry (handle))
        return fail ("ModuleEntry missing or failed");
    auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));
    if (getFactory == nullptr)
        return fail ("no GetPluginFactory");
    IPluginFactory* factory = getFactory();
    if (factory == nullptr)
        return fail ("GetPluginFactory returned nothing");

    PClassInfo info {};
    bool found = false;
    // Stops at the first class whose category is an audio effect, so `info` still describes that
    // class after the loop.
    for (int32 i = 0; i < factory->countClasses() && ! found; ++i)
        found = factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0;
    if (! found)
        return fail ("no audio effect class in the factory");

    Vst::IComponent* component = nullptr;
    // The component is created through its IComponent interface; the audio processor is then
    // obtained from it by queryInterface.
    if (factory->createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component)) != kResultOk || component == nullptr)
        return fail ("cannot create the component");
    Host host;
    if (component->initialize (&host) != kResultOk)
        return fail ("initialize failed");
    Vst::IAudioProcessor* processor = nullptr;
    if (component->queryInterface (Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor)) != kResultOk || processor == nullptr)
        return fail ("the component is no audio processor");

    constexpr int32 block = 512;
    constexpr double rate = 48000.0;
    Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
    // One stereo input bus and one stereo output bus, both activated before setupProcessing.
    processor->setBusArrangements (&stereo, 1, &stereo, 1);
    component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
    // Realtime mode, 32-bit samples, at most 512 frames per block, 48 kHz.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, block, rate };
    if (processor->setupProcessing (setup) != kResultOk)
        return fail ("setupProcessing failed");
    if (component->setActive (true) != kResultOk)
        return fail ("setActive failed");
    // setupProcessing, setActive and setProcessing are called in this order, and the first two
    // must succeed.
    processor->setProcessing (true);

    std::vector<float> in[2], out[2];
    float* inPtrs[2];
    float* outPtrs[2];
    for (int c = 0; c < 2; ++c)
    {
        in[c].resize (block);
        out[c].assign (block, 0.0f);
        for (int i = 0; i < block; ++i)
            in[c][static_cast<size_t> (i)] = 0.5f * std::sin (2.0f * 3.14159265f * 440.0f * static_cast<float> (i) / 48000.0f);
        inPtrs[c] = in[c].data();
        outPtrs[c] = out[c].data();
    }
    Vst::AudioBusBuffers inBus {}, outBus {};
    inBus.numChannels = outBus.numChannels = 2;
    inBus.channelBuffers32 = inPtrs;
    outBus.channelBuffers32 = outPtrs;
    // Only the audio buses are set here; no parameter changes, events or process context are
    // filled in.
    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = block;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    const tresult processed = processor->process (data);

    // `fmax` ignores a NaN operand, so a NaN can't raise the peak; it clears `finite` instead.
    float peak = 0.0f;
    bool finite = true;
    for (int c = 0; c < 2; ++c)
        for (float v : out[c])
        {
            finite = finite && std::isfinite (v);
            peak = std::fmax (peak, std::fabs (v));
        }

    // Teardown runs in the reverse of setup: stop processing, deactivate, release the interfaces,
    // terminate, release the factory, call ModuleExit, then unload.
    processor->setProcessing (false);
    component->setActive (false);
    processor->release();
    component->terminate();
    component->release();
    factory->release();
    if (auto exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
        exit();
    dlclose (handle);

    // Printed after dlclose: `info.name` is a copy held in the local PClassInfo.
    std::printf ("%s: \"%s\", one block of %d frames, output peak %.4f\n",
                 module.c_str(), info.name, block, static_cast<double> (peak));
    // The result is checked only after teardown, so the module is unloaded before either failure
    // is reported.
    if (processed != kResultOk)
        return fail ("process failed");
    if (! finite || peak <= 0.0f)
        return fail ("the output is silent or not finite");
    return 0;
}
