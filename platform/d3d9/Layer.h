// What the module's objects share: the reference-counted base and the control record (test
// hooks, strict reports, counters) of a Direct3D object, which its device and the device's
// objects reach.
#pragma once

#include "platform/d3d9/D3D9.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace d3d9 {

class DeviceImpl;

// The test hooks of one Direct3D object and its device. Main thread only, as the whole module.
class ControlImpl final : public Control9 {
public:
    void overrideCaps(const Caps9& caps) override
    {
        m_capsOverride = caps;
        m_hasCapsOverride = true;
    }
    void clearCapsOverride() override { m_hasCapsOverride = false; }
    void overrideFormat(Format::Type format, HResult answer) override { m_formatOverrides[format] = answer; }
    void clearFormatOverrides() override { m_formatOverrides.clear(); }

    void loseDevice() override;
    void allowReset() override;
    void failNextReset(HResult hr) override { m_nextResetFailure = hr; }

    void setStrict(bool strict) override { m_strict = strict; }
    bool isStrict() override { return m_strict; }
    uint32_t violationCount() override { return uint32_t(m_violations.size()); }
    std::string violation(uint32_t index) override
    {
        return index < m_violations.size() ? m_violations[index] : std::string();
    }
    void clearViolations() override { m_violations.clear(); }

    uint64_t counter(Counter::Type which) override { return which < Counter::Count ? m_counters[which] : 0; }
    void resetCounters() override
    {
        for (uint64_t& c : m_counters)
            c = 0;
    }

    HResult readDepth(Surface9* surface, float* out, size_t count) override;
    HResult readStencil(Surface9* surface, uint8_t* out, size_t count) override;
    uint32_t liveObjectCount() override;
    void setTextureMemory(uint64_t bytes) override { m_textureMemory = bytes ? bytes : DefaultTextureMemory; }

    // For the module.
    void count(Counter::Type which, uint64_t n = 1) { m_counters[which] += n; }
    // Records a strict report; answers D3DERR_INVALIDCALL in strict mode, else D3D_OK.
    HResult strictFailure(const std::string& text)
    {
        if (!m_strict)
            return D3D_OK;
        m_violations.push_back(text);
        return D3DERR_INVALIDCALL;
    }
    // Records a report whatever the mode (GL errors, shader info logs).
    void report(const std::string& text) { m_violations.push_back(text); }
    bool strict() const { return m_strict; }
    const Caps9* capsOverride() const { return m_hasCapsOverride ? &m_capsOverride : nullptr; }
    bool formatOverride(uint32_t format, HResult& answer) const
    {
        auto found = m_formatOverrides.find(format);
        if (found == m_formatOverrides.end())
            return false;
        answer = found->second;
        return true;
    }
    // The pending failure of the next Reset, consumed.
    HResult takeResetFailure()
    {
        HResult hr = m_nextResetFailure;
        m_nextResetFailure = D3D_OK;
        return hr;
    }
    uint64_t textureMemory() const { return m_textureMemory; }
    void setDevice(DeviceImpl* device) { m_device = device; }
    DeviceImpl* device() const { return m_device; }

private:
    Caps9 m_capsOverride;
    bool m_hasCapsOverride = false;
    std::map<uint32_t, HResult> m_formatOverrides;
    HResult m_nextResetFailure = D3D_OK;
    bool m_strict = false;
    std::vector<std::string> m_violations;
    uint64_t m_counters[Counter::Count] = {};
    // What a card of the renderer's era had; managed objects are not counted, Direct3D 9
    // evicts them from video memory as it needs.
    static constexpr uint64_t DefaultTextureMemory = uint64_t(1) << 30;
    uint64_t m_textureMemory = DefaultTextureMemory;
    DeviceImpl* m_device = nullptr;
};

// The reference count of every object of the module; each final class answers control().
template <class Interface>
class Counted : public Interface {
public:
    uint32_t addRef() override { return ++m_references; }
    uint32_t release() override
    {
        uint32_t left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }
    uint32_t references() const { return m_references; }

protected:
    ~Counted() override = default;

private:
    uint32_t m_references = 1;
};

} // namespace d3d9
