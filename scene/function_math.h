// Two small computations that the jitter text effects share.
#pragma once

// A pseudo-random value from 0 to x (both included), from the C library's generator: its sequence follows
// std::srand, so seeding it repeats the jitter.
float RandomScaled(float x);

// a + (1 - a)(1 - t): a at t = 1, 1 at t = 0.
float LerpTowardOne(float a, float t);
