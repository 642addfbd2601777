// The camera. Placeholder until the renderer exists: only what the frame
// driver reads (focal blur) and the destroy the engine calls.
#pragma once

struct Camera {
    double Aperture;
    int Blur_Samples;
};

void Destroy_Camera(Camera* camera);
