/*
 * Blends the enabled animation states into the transforms of a bound node tree. bind() files each
 * node under its interned name index, the index by which tracks address it, with one accumulator
 * per slot. update() samples, then switches off finished states, then advances time and collects
 * events. sample() weighs the states by layer, adds their weighted keys to the accumulators and
 * writes the normalised sums to the nodes. play(), crossfade() and stop() only change the states,
 * so their effect shows at the next sample.
 */
#include "engine/scene/AnimationController.h"

#include "core/src/Mat"

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace engine {

namespace {

const int kReservedStates = 16;
const int kReservedEvents = 64;
// Frame positions are clamped here before they become integers; far beyond any clip.
const float kFrameLimit = 1099511627776.0f; // 2^40

// Key i of a non-empty array, i clamped into its range.
template <typename T>
T keyAt(const core::Array<T>& keys, int64_t i)
{
    if (i < 0)
        i = 0;
    if (i >= keys.size())
        i = keys.size() - 1;
    return keys[static_cast<int>(i)];
}

// A single key is a constant and takes the whole weight; otherwise w0 and w1 already carry the
// weight between them.
core::Vec3 blendVec3(const core::Array<core::Vec3>& keys, int64_t f0, int64_t f1, float w0, float w1, float weight)
{
    if (keys.size() > 1)
        return keyAt(keys, f0) * w0 + keyAt(keys, f1) * w1;
    return keyAt(keys, 0) * weight;
}

float dot(const core::Quat& a, const core::Quat& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

core::Quat scaled(const core::Quat& q, float s)
{
    return core::Quat(q.x * s, q.y * s, q.z * s, q.w * s);
}

core::Quat add(const core::Quat& a, const core::Quat& b)
{
    return core::Quat(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w);
}

core::Quat subtract(const core::Quat& a, const core::Quat& b)
{
    return core::Quat(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w);
}

// The result is weighted and not of unit length; writeNodes() normalises once all states are
// summed.
core::Quat blendRotation(const core::Array<core::Quat>& keys, int64_t f0, int64_t f1, float w0, float w1,
                         float weight)
{
    if (keys.size() > 1) {
        core::Quat q0 = keyAt(keys, f0);
        core::Quat q1 = keyAt(keys, f1);
        // Into q0's hemisphere, so that the blend takes the short way.
        if (dot(q0, q1) < 0)
            w1 = -w1;
        return add(scaled(q0, w0), scaled(q1, w1));
    }
    return scaled(keyAt(keys, 0), weight);
}

// The rows of the rotation for row vectors.
core::Mat3 rotationMatrix(const core::Quat& q)
{
    // Holds for unit quaternions only. With z = w = 0.7071 the first row becomes (0, 1, 0), a
    // quarter turn that takes x to y.
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    return core::Mat3(core::Vec3(1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)),
                      core::Vec3(2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)),
                      core::Vec3(2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)));
}

// The positive remainder for a positive n.
int64_t wrap(int64_t f, int64_t n)
{
    // The C++ remainder takes the sign of f: for f = -1 and n = 30 it is -1, which becomes 29.
    int64_t r = f % n;
    return r < 0 ? r + n : r;
}

} // namespace

// All sums zero, the rotation's included.
const AnimationController::Accumulator AnimationController::kEmptyAccumulator = {
    core::Vec3(0, 0, 0), core::Quat(0, 0, 0, 0), core::Vec3(0, 0, 0), 0, 0, 0};

AnimationController::AnimationController()
{
    m_states.reserve(kReservedStates);
    m_firedEvents.reserve(kReservedEvents);
}

AnimationController::~AnimationController() {}

void AnimationController::addClip(Animation* animation, const char* name)
{
    // A known name has its state given the new animation instead of a second state being added, so
    // a name stands for one state.
    AnimationState* state = getAnimationState(name);
    if (!state) {
        m_states.push_back(core::SharedPtr<AnimationState>(new AnimationState));
        state = m_states[m_states.size() - 1].get();
    }
    state->setAnimation(animation);
    state->setName(name);
}

void AnimationController::bind(Node* root)
{
    // A null root leaves no nodes bound, and accumulate() then skips each track.
    m_nodes.clear();
    // Pre-order without recursion, so that deep trees cannot exhaust the stack.
    Node* node = root;
    while (node) {
        bindNode(node);
        if (node->getFirstChild()) {
            node = node->getFirstChild();
            continue;
        }
        // Climbs until an ancestor has a next sibling. The tests against root keep the walk inside
        // its subtree even when root has siblings of its own.
        while (node != root && !node->getNextSibling())
            node = node->getParent();
        if (node == root)
            break;
        node = node->getNextSibling();
    }
    m_accumulators.clear();
    // accumulate() checks a track's index against m_nodes only and then uses it on m_accumulators,
    // so the two must stay the same size.
    m_accumulators.resize(m_nodes.size(), kEmptyAccumulator);
}

void AnimationController::bindNode(Node* node)
{
    // The slots between bound indices stay null, which readers must test for. When two nodes get
    // the same index, the one visited later holds the slot.
    int index = internAnimationNodeName(node->getName());
    if (index >= m_nodes.size())
        m_nodes.resize(index + 1);
    m_nodes[index] = node;
}

bool AnimationController::play(const char* name, bool loop, int layer)
{
    // The layer is silenced before the name is looked up, so an unknown name returns false with
    // the layer already stopped; crossfade() looks up first and then changes nothing.
    for (const core::SharedPtr<AnimationState>& state : m_states) {
        if (state->getLayer() == layer) {
            state->setFadeSpeed(0);
            state->setEnabled(false);
        }
    }
    AnimationState* state = getAnimationState(name);
    if (!state)
        return false;
    state->setTime(0);
    state->setWeight(1.0f);
    state->setLayer(layer);
    state->setLoop(loop);
    state->setEnabled(true);
    return true;
}

bool AnimationController::crossfade(const char* name, float duration, bool loop, int layer)
{
    AnimationState* named = getAnimationState(name);
    if (!named)
        return false;
    // The speed is the reciprocal of the duration: 0.25 gives 4. Zero, negative and non-numeric
    // durations fail the test and take the largest float, which also avoids a division by zero.
    const float fade = duration > 0 ? 1.0f / duration : FLT_MAX;
    // The named state may itself be enabled on this layer and get the negative speed too. The
    // calls below replace it, so they must come after the loop.
    for (const core::SharedPtr<AnimationState>& state : m_states) {
        if (state->getEnabled() && state->getLayer() == layer)
            state->setFadeSpeed(-fade);
    }
    named->setTime(0);
    named->setLayer(layer);
    // At weight 0 sample() passes the state over until the fade has raised it.
    named->setWeight(0);
    named->setLoop(loop);
    named->setFadeSpeed(fade);
    named->setEnabled(true);
    return true;
}

void AnimationController::stop()
{
    for (const core::SharedPtr<AnimationState>& state : m_states) {
        state->setFadeSpeed(0);
        state->setEnabled(false);
    }
}

bool AnimationController::isPlaying() const
{
    for (const core::SharedPtr<AnimationState>& state : m_states) {
        // A state that does not loop counts as playing only before its length; at exactly its
        // length it is reported as finished though update() has not yet disabled it.
        if (state->getEnabled() && (state->getLoop() || state->getTime() < state->getLength()))
            return true;
    }
    return false;
}

bool AnimationController::isPlaying(const char* name) const
{
    for (const core::SharedPtr<AnimationState>& state : m_states) {
        if (state->getName() == name && state->getEnabled() &&
            (state->getLoop() || state->getTime() < state->getLength()))
            return true;
    }
    return false;
}

AnimationState* AnimationController::getAnimationState(const char* name) const
{
    for (const core::SharedPtr<AnimationState>& state : m_states) {
        if (state->getName() == name)
            return state.get();
    }
    return nullptr;
}

void AnimationController::sample()
{
    // The slots fill in list order, before any sorting by layer: once they are full, a later state
    // is left out whatever its layer.
    AnimationState* selected[kMaxSampledStates];
    float weights[kMaxSampledStates];
    int count = 0;
    for (const core::SharedPtr<AnimationState>& state : m_states) {
        if (count == kMaxSampledStates)
            break;
        if (state->getEnabled() && state->getWeight() != 0)
            selected[count++] = state.get();
    }
    // With nothing selected the nodes keep the transforms last written, so stop() freezes the
    // pose.
    if (count == 0)
        return;

    // This reorders selected. Weights at or past the returned count are never set and must not be
    // read.
    int sampled = weighStates(selected, weights, count);
    for (Accumulator& accumulator : m_accumulators)
        accumulator = kEmptyAccumulator;
    for (int k = 0; k < sampled; ++k) {
        // An animation without frames abandons the whole sample; as nothing is written before
        // writeNodes(), the nodes keep their previous pose.
        if (!accumulate(*selected[k], weights[k], k == 0))
            return;
    }
    writeNodes();
}

// Higher layers take their weight first and lower ones share what is left of 1. A layer 1 state of
// 0.3 over two layer 0 states of 0.5 each leaves 0.7 for a sum of 1, so the weights become 0.3,
// 0.35 and 0.35. States below a layer that uses up the rest are not counted in the result.
int AnimationController::weighStates(AnimationState** states, float* weights, int count) const
{
    // Stable insertion sort: states of one layer keep their list order.
    for (int i = 1; i < count; ++i) {
        AnimationState* state = states[i];
        int j = i;
        for (; j > 0 && states[j - 1]->getLayer() < state->getLayer(); --j)
            states[j] = states[j - 1];
        states[j] = state;
    }

    float remaining = 1.0f;
    int first = 0;
    while (first < count && remaining > 0) {
        int end = first;
        float sum = 0;
        for (; end < count && states[end]->getLayer() == states[first]->getLayer(); ++end)
            sum += states[end]->getWeight();
        // The last group is scaled up as well as down: a lone state of weight 0.25 gets scale 4
        // and plays at full weight.
        if (sum >= remaining || end == count) {
            // The last group takes all the weight that is left.
            float scale = remaining / sum;
            for (int i = first; i < end; ++i)
                weights[i] = states[i]->getWeight() * scale;
            return end;
        }
        for (int i = first; i < end; ++i)
            weights[i] = states[i]->getWeight();
        remaining -= sum;
        first = end;
    }
    return first;
}

bool AnimationController::accumulate(const AnimationState& state, float weight, bool first)
{
    const Animation& animation = *state.getAnimation();
    const int64_t n = animation.getFrameCount();
    if (n == 0)
        return false;

    // Clamped as a float, so that huge and non-numeric times give valid frames.
    float s = state.getTime() * animation.getFramesPerSecond();
    // Only a NaN differs from itself. The cast to an integer below is undefined for NaN and for
    // values beyond the integer's range, so both are removed first.
    if (s != s)
        s = 0;
    s = s < -kFrameLimit ? -kFrameLimit : (s > kFrameLimit ? kFrameLimit : s);
    // At frame position 3.25 with weight 0.5, f is 3 and frac 0.25, giving w0 = 0.375 and w1 =
    // 0.125, which add up to the weight.
    const int64_t f = static_cast<int64_t>(s);
    const float frac = s - static_cast<float>(f);
    const float w0 = (1 - frac) * weight;
    const float w1 = frac * weight;
    int64_t f0, f1;
    // With 30 frames, position 29.5 blends keys 29 and 0 when looping, but key 29 with itself
    // otherwise. The test of n keeps wrap() to a positive divisor.
    if (state.getLoop() && n > 0) {
        f0 = wrap(f, n);
        f1 = wrap(f + 1, n);
    } else {
        // Out-of-range indices are clamped to the keys when read.
        f0 = f < n - 1 ? f : n - 1;
        f1 = f + 1 < n - 1 ? f + 1 : n - 1;
    }

    for (const AnimationTrack* track : animation.getTracks()) {
        // Skips tracks whose node is not in the bound tree, including indices beyond the array.
        if (track->nodeIndex < 0 || track->nodeIndex >= m_nodes.size() || !m_nodes[track->nodeIndex])
            continue;
        Accumulator& a = m_accumulators[track->nodeIndex];
        if (!track->positions.empty()) {
            a.position = a.position + blendVec3(track->positions, f0, f1, w0, w1, weight);
            // Each channel sums its own weight because states need not key the same channels. A
            // position keyed only by a state of weight 0.3 is later divided by 0.3 and comes out
            // whole.
            a.positionWeight += weight;
        }
        if (!track->scales.empty()) {
            a.scale = a.scale + blendVec3(track->scales, f0, f1, w0, w1, weight);
            a.scaleWeight += weight;
        }
        if (!track->rotations.empty()) {
            // When the first state has no rotation for this node the sum is still zero; the dot
            // product is then 0 and a later state's r is simply added.
            core::Quat r = blendRotation(track->rotations, f0, f1, w0, w1, weight);
            // Each track of the first state sets the sum; later ones join it in its hemisphere.
            if (first)
                a.rotation = r;
            else
                a.rotation = dot(r, a.rotation) < 0 ? subtract(a.rotation, r) : add(a.rotation, r);
            a.rotationWeight += weight;
        }
    }
    return true;
}

void AnimationController::writeNodes()
{
    for (int i = 0; i < m_nodes.size(); ++i) {
        Node* node = m_nodes[i].get();
        const Accumulator& a = m_accumulators[i];
        const bool position = a.positionWeight > 0, rotation = a.rotationWeight > 0, scale = a.scaleWeight > 0;
        // A node that no track reached keeps its transform.
        if (!node || !(position || rotation || scale))
            continue;
        const core::Mat4x3& own = node->getTransform();
        const core::Vec3 translation = position ? a.position * (1.0f / a.positionWeight) : own.translation();
        // With only a position keyed, the node's axes are passed on unchanged, which spares them
        // the rounding of being split into turn and scale and rebuilt.
        if (!rotation && !scale) {
            node->setTransform(core::Mat4x3(own.axes(), translation));
            continue;
        }
        // The node's own rows are its turn, each row scaled by its length: needed only for a part
        // no track keys.
        float ownScale[3] = {0, 0, 0};
        if (!rotation || !scale)
            ownScale[0] = own.row(0).length(), ownScale[1] = own.row(1).length(), ownScale[2] = own.row(2).length();
        // Both branches below may leave rows as constructed and count on that being the unturned
        // matrix.
        core::Mat3 rows;
        if (rotation) {
            const core::Quat& r = a.rotation;
            const float length = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
            // A sum that cancelled out has no direction: no turn.
            if (length != 0)
                rows = rotationMatrix(scaled(r, 1.0f / length));
        } else {
            // Strips the node's scale and keeps its turn: a row (0, 2, 0) becomes (0, 1, 0), ready
            // for the scale applied below.
            for (int row = 0; row < 3; ++row) {
                // A row scaled to nothing has no direction: the unturned one.
                if (ownScale[row] != 0)
                    rows.setRow(row, own.row(row) * (1.0f / ownScale[row]));
            }
        }
        const core::Vec3 rowScale =
            scale ? a.scale * (1.0f / a.scaleWeight) : core::Vec3(ownScale[0], ownScale[1], ownScale[2]);
        // For row vectors, scaling the rows applies the scale before the turn, along the node's
        // own axes.
        rows.setRow(0, rows.row(0) * rowScale.x);
        rows.setRow(1, rows.row(1) * rowScale.y);
        rows.setRow(2, rows.row(2) * rowScale.z);
        node->setTransform(core::Mat4x3(rows, translation));
    }
}

void AnimationController::advance(float dt)
{
    // Emptied without giving up the reserved room.
    m_firedEvents.resize(0);
    for (const core::SharedPtr<AnimationState>& state : m_states) {
        if (!state->getEnabled())
            continue;
        float t = state->getTime();
        // Event times are compared within one pass of the clip, so a looping time is folded back
        // first. A length of 0 gives NaN, and the comparisons below then fire nothing.
        if (state->getLoop())
            t = std::fmod(t, state->getLength());
        // The window includes its start and excludes its end, so an event on the border of two
        // steps fires once: from 0.5 with speed 1 and dt 0.25, an event at 0.75 waits for the next
        // step.
        const float end = t + state->getSpeed() * dt;
        for (const AnimationEvent& event : state->getAnimation()->getEvents()) {
            if (t <= event.time && event.time < end)
                m_firedEvents.push_back(event);
        }
        // Must follow the event search, which needs the time from before the step.
        state->advance(dt);
    }
}

void AnimationController::update(float dt)
{
    // Sampling comes before the switch-off, so a state past its end is shown once more, its frames
    // clamped to the last key, and the final pose reaches the nodes. It also means the pose
    // written is that of the time before dt is added.
    sample();
    for (const core::SharedPtr<AnimationState>& state : m_states) {
        if (state->getEnabled() && !state->getLoop() && state->getLength() < state->getTime())
            state->setEnabled(false);
    }
    advance(dt);
}

} // namespace engine
