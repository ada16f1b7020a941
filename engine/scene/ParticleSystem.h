// A particle effect: the shared list of its emitters and a change stamp. Entities copy the stamp
// when they attach the system and rebuild their states only once it differs, so edits of the
// list reach them after updateTimeStamp.
#pragma once

#include "core/src/Array"
#include "core/src/SharedPtr"
#include "engine/scene/ParticleEmitter.h"

#include <cstdint>

namespace engine {

class ParticleSystem
{
public:
    ParticleSystem();
    virtual ~ParticleSystem();

    ParticleSystem(const ParticleSystem&) = delete;
    ParticleSystem& operator=(const ParticleSystem&) = delete;

    // None of the list operations touches the stamp. A null emitter is not listed.
    void addParticleEmitter(ParticleEmitter* emitter);
    // The first reference to it, order kept; nothing when it is not listed.
    void removeParticleEmitter(ParticleEmitter* emitter);
    void clear();

    // The stamp becomes the performance counter's value: every entity of the system rebuilds
    // on its next update.
    void updateTimeStamp();

    int getEmitterCount() const { return m_emitters.size(); }
    ParticleEmitter* getEmitter(int i) const { return m_emitters[i].get(); }
    int64_t getTimeStamp() const { return m_timeStamp; }

private:
    core::Array<core::SharedPtr<ParticleEmitter>> m_emitters;
    int64_t m_timeStamp;
};

} // namespace engine
