#include "entities/player/model_instance_player.h"

void model_instance_player_c::sendMove(std::uint32_t) {}
