// Shadow lookups of the light programs' CAST_SHADOW variants (the biases are listed in the
// README).

// Point and spot maps hold (d, d^2) of the normalised distance, possibly blurred: the upper
// Chebyshev bound of the fraction lit at distance d, with a floor under the variance and the
// light-bleeding tail cut off.
float chebyshevVisibility(vec2 moments, float d)
{
    const float bias = 0.004;
    const float minVariance = 0.00002;
    const float bleedCut = 0.3;
    d -= bias;
    if (d <= moments.x)
        return 1.0;
    float variance = max(moments.y - moments.x * moments.x, minVariance);
    float delta = d - moments.x;
    float p = variance / (variance + delta * delta);
    return clamp((p - bleedCut) / (1.0 - bleedCut), 0.0, 1.0);
}
