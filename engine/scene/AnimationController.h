// Plays clips on a tree of scene nodes. Each named state holds one clip; sampling blends up to
// 16 enabled states, higher layers first, and writes the bound nodes' local transforms;
// advancing moves the states' times and fades and collects the events the step passed over.
#pragma once

#include "core/src/Array"
#include "core/src/SharedPtr"
#include "core/src/Vec"
#include "engine/assets/Animation.h"
#include "engine/assets/AnimationState.h"
#include "engine/scene/Node.h"

namespace engine {

class AnimationController
{
public:
    static const int kMaxSampledStates = 16;

    AnimationController();
    virtual ~AnimationController();
    AnimationController(const AnimationController&) = delete;
    AnimationController& operator=(const AnimationController&) = delete;

    // The state of that name, appended with the defaults when there is none, plays the clip
    // (not null).
    void addClip(Animation* animation, const char* name);
    // Matches the tree below and including root to the interned node names, in pre-order: of
    // several nodes of one name the last visited wins. A node destroyed later reads as unbound.
    void bind(Node* root);

    // Stops every state of the layer, then starts the named one at full weight. False when no
    // state has the name (the layer is stopped all the same).
    bool play(const char* name, bool loop, int layer);
    // Fades the enabled states of the layer out and the named one in over duration seconds (at
    // once for 0 or less). False, with nothing changed, when no state has the name.
    bool crossfade(const char* name, float duration, bool loop, int layer);
    void stop();
    // Some (named) state is enabled and loops or has not reached its length.
    bool isPlaying() const;
    bool isPlaying(const char* name) const;

    // The first state of the name, or null.
    AnimationState* getAnimationState(const char* name) const;
    // The caller checks the range.
    AnimationState* getAnimationState(int index) const { return m_states[index].get(); }
    int getNumAnimationStates() const { return m_states.size(); }

    // Writes the blended pose of the enabled states to the bound nodes; allocates nothing.
    void sample();
    // Collects the events in each enabled state's step, then advances the states.
    void advance(float dt);
    // sample, then disable the finished non-looping states, then advance.
    void update(float dt);

    // Copies of the events the last advance passed over, in the order found.
    const core::Array<AnimationEvent>& getFiredEvents() const { return m_firedEvents; }

private:
    // One per node-table entry. Each part has its own weight: a track with no keys of a part
    // adds nothing to it, and a part no track keyed keeps the node's own.
    struct Accumulator
    {
        core::Vec3 scale;
        core::Quat rotation;
        core::Vec3 position;
        float scaleWeight;
        float rotationWeight;
        float positionWeight;
    };
    static const Accumulator kEmptyAccumulator;

    void bindNode(Node* node);
    // The selected states sorted by layer, highest first; their effective weights. Returns
    // how many of them are sampled.
    int weighStates(AnimationState** states, float* weights, int count) const;
    // False when the state's clip has no frames.
    bool accumulate(const AnimationState& state, float weight, bool first);
    void writeNodes();

    core::Array<core::SharedPtr<AnimationState>> m_states;
    // Indexed by interned node name.
    core::Array<NodeRef> m_nodes;
    core::Array<AnimationEvent> m_firedEvents;
    // Sized with the node table at bind, so that sampling allocates nothing.
    core::Array<Accumulator> m_accumulators;
};

} // namespace engine
