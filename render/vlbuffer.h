// The node queue of the vista and light-buffer trees.
// Placeholder until the renderer exists.
#pragma once

void Create_Node_Queue();
void Destroy_Node_Queue();
