// The codec's bit-exactness tests run twice: against the codec as built (SIMD predictor) and
// against the codec built with CAM_G726_NO_SIMD (the predictor one product at a time); the second
// program's suites carry the suffix "Scalar".
#pragma once

#if CAM_G726_NO_SIMD
#define G726_SUITE(name) name##Scalar
#else
#define G726_SUITE(name) name
#endif
