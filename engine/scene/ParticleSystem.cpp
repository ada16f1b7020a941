/*
 * Edits a list of shared emitter references; the stamp is set separately, so several edits can be
 * published at once.
 */
#include "engine/scene/ParticleSystem.h"

#include "core/src/Platform"

namespace engine {

ParticleSystem::ParticleSystem() : m_timeStamp(0)
{
    m_emitters.reserve(8);
}

ParticleSystem::~ParticleSystem() {}

void ParticleSystem::addParticleEmitter(ParticleEmitter* emitter)
{
    if (emitter)
        m_emitters.push_back(core::SharedPtr<ParticleEmitter>(emitter));
}

void ParticleSystem::removeParticleEmitter(ParticleEmitter* emitter)
{
    for (int i = 0; i < m_emitters.size(); ++i) {
        if (m_emitters[i] == emitter) {
            m_emitters.removeAt(i);
            // Stops at the first match: removing A from A, B, A leaves B, A.
            return;
        }
    }
}

void ParticleSystem::clear()
{
    m_emitters.resize(0);
}

void ParticleSystem::updateTimeStamp()
{
    m_timeStamp = core::getTicks();
}

} // namespace engine
