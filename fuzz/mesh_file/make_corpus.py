#!/usr/bin/env python3
"""Writes the seed inputs of the mesh-file fuzz target into corpus/: a mesh with every
chunk (two sub-meshes, name pairs, collision points and a two-level tree), skinned meshes
with two and with four influences per vertex,
meshes whose trees are hostile (a child offset that wraps back to the root, two children
naming one subtree, a chain 30,000 nodes deep), a mesh whose chunk 5 holds no bytes, and a
mesh-set block with material lists."""
import importlib.util
import os
import struct


def _sibling(folder, name):
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', folder, 'make_corpus.py')
    spec = importlib.util.spec_from_file_location(folder + '_corpus', path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return getattr(module, name)


# The block writer of the chunked-block seeds, so every target lays blocks out alike.
block = _sibling('chunked_block', 'block')


def floats(*values):
    return struct.pack('<%df' % len(values), *values)


def sub_mesh(material, flags, positions, stride, triangles, bones=None, influences=0):
    vertices = b''
    for i, p in enumerate(positions):
        vertices += floats(*p) + bytes((i * 7 + b) & 0xFF for b in range(12, stride))
    geometry = struct.pack('<II', len(positions), stride) + vertices
    geometry += struct.pack('<I', len(triangles)) + b''.join(struct.pack('<3H', *t) for t in triangles)
    chunks = [(0, struct.pack('<3I', 0, material, flags)), (1, floats(0, 0, 0, 1, 1, 1)),
              (-1, floats(0.5, 0.5, 0.5, 0.9)), (2, geometry)]
    if bones is not None:
        body = struct.pack('<I', len(bones))
        for name in bones:
            body += name.encode() + b'\0' + floats(-1, -1, -1, 1, 1, 1)
        chunks.append((4, body + struct.pack('<I', influences)))
    return block(chunks)


def tree_node(box, refs, children):
    """A node followed by its children's subtrees; offsets count from the triangle count."""
    head = floats(*box) + struct.pack('<I', len(children))
    tail = struct.pack('<I', len(refs)) + b''.join(struct.pack('<I', r) for r in refs)
    offsets, body = [], b''
    for child in children:
        offsets.append(len(tail) + len(body))
        body += child
    return head + b''.join(struct.pack('<I', o) for o in offsets) + tail + body


def mesh(sub_meshes, tree=None, points=None, triangles=(), skeleton=None, tree_chunk=None):
    """tree_chunk: chunk 5's whole bytes, written instead of the tree and its byte count."""
    chunks = [(0, struct.pack('<II', 0, 7)), (1, floats(-1, -1, -1, 1, 1, 1)),
              (-1, floats(0, 0, 0, 2)),
              (2, struct.pack('<I', 2) + 'stone'.encode('utf-16-le') + b'\0\0rock\0'
               + 'moss'.encode('utf-16-le') + b'\0\0moss\0'),
              (-2, bytes([0, 1])),
              (3, struct.pack('<I', len(sub_meshes)) + b''.join(sub_meshes))]
    if skeleton is not None:
        chunks.append((6, skeleton.encode() + b'\0'))
    if points is not None:
        body = struct.pack('<I', len(points)) + b''.join(floats(*p) for p in points)
        body += struct.pack('<I', len(triangles)) + b''.join(struct.pack('<3H', *t) for t in triangles)
        chunks.append((4, body))
    if tree is not None:
        chunks.append((5, struct.pack('<I', len(tree)) + tree))
    elif tree_chunk is not None:
        chunks.append((5, tree_chunk))
    return block(chunks)


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
    os.makedirs(out, exist_ok=True)
    quad = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (1, 1, 0)]
    subs = [sub_mesh(0, 0x2, quad[:3], 28, [(0, 1, 2)], ['spine'], 1),
            sub_mesh(1, 0x4, quad, 24, [(0, 1, 2), (2, 1, 3)], ['hip', 'knee'], 2)]
    leaf_a = tree_node((0, 0, 0, 1, 1, 1), [0x00010001], [])
    leaf_b = tree_node((0, 0, 0, 1, 1, 1), [0x00000000], [])
    two_level = struct.pack('<I', 3) + tree_node((0, 0, 0, 1, 1, 1), [0x00010000], [leaf_a, leaf_b])
    # The root's child offset wraps round to the root in 32-bit arithmetic.
    cyclic = bytearray(struct.pack('<I', 1) + tree_node((0, 0, 0, 1, 1, 1), [], [leaf_b]))
    struct.pack_into('<I', cyclic, 32, (1 << 32) - 32)
    # Two children naming one subtree.
    shared = bytearray(struct.pack('<I', 2) + tree_node((0, 0, 0, 1, 1, 1), [], [leaf_b, leaf_a]))
    struct.pack_into('<I', shared, 36, struct.unpack_from('<I', shared, 32)[0])
    # A chain of 30,000 nodes, each the only child of the one before.
    link = floats(0, 0, 0, 1, 1, 1) + struct.pack('<III', 1, 4, 0)
    chain = struct.pack('<I', 1) + link * 29999 + floats(0, 0, 0, 1, 1, 1) + struct.pack('<III', 0, 1, 0)
    own = [(0, 1, 2), (1, 3, 2)]
    material = struct.pack('<I', 0) + 'skin'.encode('utf-16-le') + b'\0\0' + block(
        [(0, b'skin\0'), (1, b'mask\0'), (3, floats(0.1, 0.2, 0.3)), (8, struct.pack('<I', 3))])
    materials = struct.pack('<I', 2) + material + struct.pack('<I', 1) + 'ground'.encode('utf-16-le') + b'\0\0'
    part = block([(0, struct.pack('<II', 0, 3)), (1, b'a.mesh\0'),
                  (2, floats(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1)), (3, materials)])
    mesh_set = block([(0, struct.pack('<II', 0, 0x51)), (1, floats(-1, -1, -1, 2, 2, 2)),
                      (2, struct.pack('<I', 2) + part + block([(1, b'b.mesh\0')])), (3, b'c.mesh\0')])
    seeds = {
        'full.bin': mesh(subs, two_level),
        'own_triangles.bin': mesh(subs, struct.pack('<I', 1) + tree_node((0, 0, 0, 1, 1, 1), [1], []),
                                  quad, own),
        'skinned.bin': mesh(subs[1:], None, None, (), 'body.skel'),
        'skinned_four.bin': mesh([sub_mesh(0, 0, quad, 32, [(0, 1, 2), (2, 1, 3)], ['hip', 'knee', 'foot'], 4)],
                                 None, None, (), 'body.skel'),
        'cyclic_tree.bin': mesh(subs, bytes(cyclic)),
        'shared_subtree.bin': mesh(subs, bytes(shared)),
        'deep_chain.bin': mesh(subs, chain, quad, own),
        'mesh_set.bin': mesh_set,
        # A chunk 5 of no bytes at all: no tree, and the mesh loads.
        'empty_tree_chunk.bin': mesh(subs, None, quad, own, tree_chunk=b''),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
