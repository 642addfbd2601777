// The vista buffer. Placeholder until the renderer exists.
#pragma once

void Initialize_Vista_Buffer();
void Destroy_Vista_Buffer();
void Show_Vistas();
