#!/usr/bin/env python3
"""Writes action_payloads.inc: entity action messages as the server sends them (the
payload after the u16 length and the u16 id), for the entity action tests. Run from this
folder: ./make_action_payloads.py > action_payloads.inc"""
import struct

VICTIM, PLAYER, MOB, CHARACTER = 501, 600, 502, 503
ABILITY, BUFF = 7, 3


def hit(victim, attacker, flags, source, amount, health):
    return struct.pack('<IIBIiI', victim, attacker, flags, source, amount, health)


def emit(name, data):
    body = ', '.join('0x%02x' % b for b in data)
    print('inline const std::vector<std::uint8_t> %s = {%s};' % (name, body))


print('// Written by make_action_payloads.py.')
# SQ_DAMAGE and SQ_HEAL: victim, attacker, hit flags, source, amount, new health.
emit('kPlayerHits', hit(VICTIM, PLAYER, 0, 0, 25, 75))
emit('kPlayerMisses', hit(VICTIM, PLAYER, 1, 0, 0, 100))
emit('kMobCritsPlayer', hit(PLAYER, MOB, 2, 0, 40, 60))
emit('kMobMissesPlayer', hit(PLAYER, MOB, 1, 0, 0, 100))
emit('kMobMissesMob', hit(VICTIM, MOB, 1, 0, 0, 100))
emit('kPlayerHealed', hit(PLAYER, CHARACTER, 0, 0, -50, 150))
emit('kAbilityHit', hit(VICTIM, PLAYER, 0, ABILITY, 12, 88))
emit('kAbilityHitNoModel', hit(VICTIM, PLAYER, 0, ABILITY, 0x7fffffff, 10))
emit('kBuffTick', hit(VICTIM, 0, 4, BUFF, 5, 95))
# SQ_SP_REGEN: entity, amount.
emit('kRegeneration', struct.pack('<Ii', PLAYER, 30))
# SQ_UPDATE_BUFF_PROPERTY: entity, buff, caster, property index, value.
emit('kBuffEndsLater', struct.pack('<IIIIf', VICTIM, BUFF, 9, 2, 1.5))
emit('kBuffValue', struct.pack('<IIIIf', VICTIM, BUFF, 9, 1, 7.0))
# SQ_SHOW_HITMODEL: entity, selector, record id.
emit('kShowAbilityModel', struct.pack('<IBI', VICTIM, 1, ABILITY))
emit('kShowBuffModel', struct.pack('<IBI', VICTIM, 0x81, BUFF))
emit('kShowPastTheAbility', struct.pack('<IBI', VICTIM, 4, ABILITY))
emit('kShowPastTheBuff', struct.pack('<IBI', VICTIM, 0xFF, BUFF))
# SA_ACTION1: entity, sub-code, value.
emit('kStopOtherEntity', struct.pack('<IhI', VICTIM, 8, MOB))
emit('kSetMaxHp', struct.pack('<IhI', VICTIM, 4, 40))
emit('kCharacterClass', struct.pack('<IhH', VICTIM, 10, 3))
# SQ_TEMP_STOP (no entity id): seconds.
emit('kTempStop', struct.pack('<f', 1.0))
